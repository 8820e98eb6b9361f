// A colour camera of the tests' own, served by an emulated camera to the real
// service: the served document gains the white-balance automatic with its
// texts, loads in the parser without a warning, and a client's write of the
// mode lands in the device's property block.
#include "service_usb_fixture.h"

#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/device_property_block.h"
#include "gds_service/software_prop/colour_camera.h"
#include "gds_service/software_prop/software_balance_ratio_auto.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/iport.h"
#include "ipc_rpc/shared_memory_region.h"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace service_usb_test;

// Opens an emulated BayerRG8 camera through the service and follows values between the served
// GenICam document, the shared property block and the camera's registers. Node writes pass through
// a port bound to the service and are checked in the block; ratios posted in the block are checked
// in the camera. The camera is added once for the suite, so its registers keep their values from
// one test to the next, and a test that depends on them sets them first. A port must be bound
// before nodes are written, and the served documents requested before a write pass is commanded.
constexpr std::string_view colour_serial = "COLOUR01";

// A PixelFormat over the emulated camera's own pixel-format register.
std::string pixel_format_nodes()
{
    // The arguments fill the placeholders in order: the Mono8 value, the BayerRG8 value, then the
    // register address, printed in hexadecimal after the literal 0x. A literal brace added to this
    // text would have to be doubled for fmt.
    return fmt::format(
        R"(  <Enumeration Name="PixelFormat" NameSpace="Standard"><EnumEntry Name="Mono8"><Value>{}</Value></EnumEntry><EnumEntry Name="BayerRG8"><Value>{}</Value></EnumEntry><pValue>PixelFormatReg</pValue></Enumeration>
  <IntReg Name="PixelFormatReg"><Address>0x{:X}</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>Unsigned</Sign><Endianess>LittleEndian</Endianess></IntReg>
)",
        usb_camera::u3v::pixel_format::mono8, usb_camera::u3v::pixel_format::bayer_rg8,
        usb_camera::u3v::feature::pixel_format);
}

// The selector sits at the start of the camera's scratch memory and the ratios begin 0x10 bytes
// above it. Three 4-byte floats take offsets 0x10 to 0x1B, well inside the 0x100 bytes the camera
// is given.
constexpr std::uint64_t selector_address = usb_camera::u3v::layout::scratch_base;
constexpr std::uint64_t ratio_address = usb_camera::u3v::layout::scratch_base + 0x10;

class colour_camera_usb_test : public interface_object_usb_test {
protected:
    // Points at the camera the emulated bus returned. It is null until SetUpTestSuite has run, so
    // camera() may be called only from then on.
    static inline usb_camera::camera* the_camera = nullptr;
    static usb_camera::camera& camera() { return *the_camera; }

    // Channels count 0 red, 1 green, 2 blue, four bytes apart: blue is read at ratio_address + 8.
    static float camera_ratio(int channel)
    {
        // Stays -1 when the read fails, a value no test gives the camera, so a failed read cannot
        // pass for an expected ratio.
        float value = -1.0F;
        // The register holds the float's bit pattern, so the bytes are copied rather than
        // converted: 1.0F reads as 0x3F800000, which a numeric conversion would turn into
        // 1065353216.
        if (const auto raw = camera().read_u32(ratio_address + 4 * static_cast<std::uint64_t>(channel)))
            std::memcpy(&value, &*raw, 4);
        return value;
    }
    static void set_camera_ratio(int channel, float value)
    {
        std::array<std::uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &value, 4);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_EQ(camera().write_memory(ratio_address + 4 * static_cast<std::uint64_t>(channel), bytes), 0);
    }
    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        // Delivering BayerRG8, so the colour features are available to a
        // client; its balance-ratio registers are plain camera memory.
        the_camera = &emulated_bus().add_camera(
            {.serial_number = std::string(colour_serial),
             .pixel_format = usb_camera::u3v::pixel_format::bayer_rg8,
             .scratch_size = 0x100,
             .description = usb_camera::description_file{
                 "colour.xml", software_prop_test::colour_camera_xml(pixel_format_nodes(), selector_address,
                                                                     ratio_address)}});
    }

    // Returns the device's handle, or 0 when opening failed. It checks with EXPECT because gtest's
    // ASSERT macros need a function returning void, so each caller has to stop on 0 itself.
    std::uint64_t open_colour_camera(std::uint64_t interface)
    {
        const std::string id = listed_id(interface, colour_serial);
        EXPECT_FALSE(id.empty()) << program_->standard_output();
        // The result has two layers: the outer one tells whether the call went through, the inner
        // one whether the service opened the device. Both must hold a value before the handle is
        // read.
        const auto opened =
            client_->call_as<handle_result>(interface, "open_device", std::string_view(id), std::uint32_t{2});
        EXPECT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        return opened && *opened ? **opened : 0;
    }
};

TEST_F(colour_camera_usb_test, the_served_document_gains_the_white_balance_automatic_and_its_mode_reaches_the_block)
{
    const std::uint64_t device = open_colour_camera(open_interface());
    ASSERT_NE(device, 0u);

    const auto block = map_property_block(device);
    ASSERT_TRUE(block);
    auto& fields = property_fields(block);

    const auto text = served_document_text(device);
    ASSERT_TRUE(text.has_value());

    const auto logging = set_up_quiet_logging(2);
    // Set up before the document is parsed, so that what the parser logs while building the nodes
    // ends up in the text searched below.
    log_capture capture;
    auto document = GenICam::create_genicam_doc(*text, 0);
    ASSERT_NE(document, nullptr) << capture.text();
    EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();

    auto* mode = dynamic_cast<GenICam::IEnumeration*>(document->find_node("BalanceWhiteAuto"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->get_display_name(), "Balance White Auto");
    EXPECT_EQ(mode->get_tooltip(), "Controls the mode for automatic white balancing between the color channels. "
                                   "The white balancing ratios are automatically adjusted.");
    std::vector<std::pair<std::string, std::int64_t>> entries;
    for (auto* entry : mode->get_entries())
        entries.emplace_back(std::string(entry->get_name()), entry->get_value());
    // Compares the order as well as the names and values, so Once must follow Continuous.
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::int64_t>>{{"Off", 0}, {"Continuous", 1}, {"Once", 2}}));
    ASSERT_NE(mode->get_entry_by_name("Once"), nullptr);
    EXPECT_EQ(mode->get_entry_by_name("Once")->get_description(),
              "White balancing is automatically adjusted once by the device. Once it has converged, it "
              "automatically returns to the Off state.");
    EXPECT_NE(document->find_node("BalanceRatioAutoRegister"), nullptr);

    // The mode register is the service's own: Off then Continuous land in the block the client maps.
    service_port port(*client_, device);
    auto* device_port = dynamic_cast<GenICam::IPort*>(document->find_node("Device", GenICam::interface_kind::IPort));
    ASSERT_NE(device_port, nullptr);
    // The calls under ASSERT_FALSE return an error that converts to false on success. Binding
    // comes before the first node write, which needs the port to reach the service.
    ASSERT_FALSE(device_port->bind(&port, 0));
    // The block already says Continuous before the client has written anything. Off is therefore
    // written first, so that each of the two writes changes the field.
    EXPECT_EQ(fields.balance_white_auto_continuous, 1u);
    ASSERT_FALSE(mode->set_val(mode->get_entry_by_name("Off"), 0));
    EXPECT_EQ(fields.balance_white_auto_continuous, 0u);
    // Off means that neither mode runs, so both fields have to read 0.
    EXPECT_EQ(fields.balance_white_auto_once, 0u);
    ASSERT_FALSE(mode->set_val(mode->get_entry_by_name("Continuous"), 0));
    EXPECT_EQ(fields.balance_white_auto_continuous, 1u);
    // Reads the mode back through the node, which shows that the register returns what was written
    // and not just that the block changed.
    EXPECT_EQ(mode->get_selected_entry(0).value()->get_name(), "Continuous");
    ASSERT_FALSE(client_->close(device));
}

// The camera's manifest lists its description plain and zipped; both served
// forms carry the same nodes, the software features included, whichever URL
// a consumer picks.
TEST_F(colour_camera_usb_test, both_served_forms_carry_the_same_nodes)
{
    const std::uint64_t device = open_colour_camera(open_interface());
    ASSERT_NE(device, 0u);
    // Sets leave out order and repeats: the two forms have to agree on which nodes they hold, not
    // on their arrangement.
    std::array<std::set<std::string>, 2> names;
    for (std::size_t form = 0; form < names.size(); ++form) {
        const auto text = served_document_text(device, form);
        ASSERT_TRUE(text.has_value());
        pugi::xml_document xml;
        ASSERT_TRUE(xml.load_string(text->c_str()));
        // Takes the root's direct children only, keyed by element and name, as in "Enumeration
        // BalanceWhiteAuto". Differences deeper inside a node do not show here.
        for (const pugi::xml_node node : xml.document_element().children())
            names[form].insert(fmt::format("{} {}", node.name(), node.attribute("Name").value()));
    }
    // Equal sets alone would also pass if both forms lacked the software features, so one of these
    // is looked for by name.
    EXPECT_TRUE(names[0].contains("Enumeration BalanceWhiteAuto"));
    EXPECT_EQ(names[1], names[0]);
    ASSERT_FALSE(client_->close(device));
}

TEST_F(colour_camera_usb_test, the_served_document_gains_the_colour_transformation_and_the_image_controls)
{
    const std::uint64_t device = open_colour_camera(open_interface());
    ASSERT_NE(device, 0u);
    const auto block = map_property_block(device);
    ASSERT_TRUE(block);
    auto& fields = property_fields(block);

    const auto text = served_document_text(device);
    ASSERT_TRUE(text.has_value());
    // A view into the text, which must stay alive and unchanged: the same characters are parsed a
    // second time further down.
    const std::string_view xml(*text);

    const auto logging = set_up_quiet_logging(2);
    log_capture capture;
    auto document = GenICam::create_genicam_doc(xml, 0);
    ASSERT_NE(document, nullptr) << capture.text();
    EXPECT_EQ(capture.text().find("warning|"), std::string::npos) << capture.text();
    EXPECT_EQ(capture.text().find("error|"), std::string::npos) << capture.text();

    struct texts {
        const char* name;
        const char* display_name;
        const char* tool_tip;
    };
    for (const texts& row : {
             texts{"ColorTransformationEnable", "Color Transformation Enable",
                   "Activates the selected Color Transformation module."},
             texts{"ColorTransformationValue", "Color Transformation Value",
                   "Represents the value of the selected Gain factor or Offset inside the Transformation matrix."},
             texts{"ColorTransformationValueSelector", "Color Transformation Value Selector",
                   "Selects the Gain factor or Offset of the Transformation matrix to access in the selected Color "
                   "Transformation module."},
             texts{"ColorTransformationSelector", "Color Transformation Selector",
                   "Selects which Color Transformation module is controlled by the various Color Transformation "
                   "features."},
             texts{"Saturation", "Saturation", "Color Saturation"},
             texts{"Gamma", "Gamma",
                   "Controls the gamma correction of pixel intensity. This is typically used to compensate for "
                   "nonlinearity of the display system (such as CRT)."},
         }) {
        auto* node = document->find_node(row.name);
        ASSERT_NE(node, nullptr) << row.name;
        EXPECT_EQ(node->get_display_name(), row.display_name);
        EXPECT_EQ(node->get_tooltip(), row.tool_tip);
    }
    auto* value_selector = dynamic_cast<GenICam::IEnumeration*>(document->find_node("ColorTransformationValueSelector"));
    ASSERT_NE(value_selector, nullptr);
    std::vector<std::string> entries;
    for (auto* entry : value_selector->get_entries())
        entries.emplace_back(entry->get_name());
    // The digits are row and column of a 3x3 matrix, listed row by row, which is also the order of
    // the block's matrix array.
    EXPECT_EQ(entries, (std::vector<std::string>{"Gain00", "Gain01", "Gain02", "Gain10", "Gain11", "Gain12", "Gain20",
                                                 "Gain21", "Gain22"}));

    // Client writes through the service land at the block offsets the producer reads.
    service_port port(*client_, device);
    auto* device_port = dynamic_cast<GenICam::IPort*>(document->find_node("Device", GenICam::interface_kind::IPort));
    ASSERT_NE(device_port, nullptr);
    ASSERT_FALSE(device_port->bind(&port, 0));
    auto* enable = dynamic_cast<GenICam::IBoolean*>(document->find_node("ColorTransformationEnable"));
    auto* value = dynamic_cast<GenICam::IFloat*>(document->find_node("ColorTransformationValue"));
    auto* gamma = dynamic_cast<GenICam::IFloat*>(document->find_node("Gamma"));
    auto* intensity = dynamic_cast<GenICam::IFloat*>(document->find_node("ToneMappingIntensity"));
    auto* transform = dynamic_cast<GenICam::IBoolean*>(document->find_node("SoftwareTransformEnable"));
    // A missing node and a node of another kind both leave a null pointer, so this one check
    // covers the two cases before any pointer is used.
    ASSERT_TRUE(enable && value && gamma && intensity && transform);
    ASSERT_FALSE(enable->set_val(true, 0));
    EXPECT_EQ(fields.color_transformation_enable, 1u);
    // The selector has to be written before the value, as it picks the element the value goes to.
    // Gain12 is row 1, column 2, so 0.5 lands at index 1 * 3 + 2 = 5.
    ASSERT_FALSE(value_selector->set_val(value_selector->get_entry_by_name("Gain12"), 0));
    ASSERT_FALSE(value->set_val(0.5, 0));
    EXPECT_EQ(fields.color_transformation_matrix[5], 0.5F);
    ASSERT_FALSE(gamma->set_val(2.0, 0));
    EXPECT_EQ(fields.gamma, 2.0F);
    ASSERT_FALSE(intensity->set_val(-2.5, 0));
    EXPECT_EQ(fields.tone_mapping_intensity, -2.5F);

    // Two bytes at the internal state's address + 14 change only its last two bytes.
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_buffer(xml.data(), xml.size()));
    const auto state_node = parsed.document_element().find_child_by_attribute("Name", "TonemappingInternalState");
    // The address comes from the served document, so the test does not depend on where the service
    // places the register. Base 0 lets stoull read it with or without a 0x prefix.
    const std::uint64_t state_address = std::stoull(state_node.child("Address").text().get(), nullptr, 0);
    const std::vector<std::byte> two{std::byte{0x12}, std::byte{0x34}};
    // Writes to the device directly instead of through a node, as this needs an offset inside the
    // register. Two bytes from 14 fill indexes 14 and 15, and index 13 must keep its 0.
    const auto written = client_->call_as<count_result>(device, "write_mem", state_address + 14,
                                                        std::span<const std::byte>(two), std::uint32_t{0},
                                                        std::uint64_t{0});
    ASSERT_TRUE(written.has_value() && written->has_value());
    EXPECT_EQ(fields.tone_mapping_internal_state[13], 0);
    EXPECT_EQ(fields.tone_mapping_internal_state[14], 0x12);
    EXPECT_EQ(fields.tone_mapping_internal_state[15], 0x34);

    // Switching the software transform off makes the image controls unavailable.
    ASSERT_FALSE(transform->set_val(false, 0));
    EXPECT_EQ(fields.software_transform_enable, 0u);
    EXPECT_FALSE(gamma->is_available());
    ASSERT_FALSE(client_->close(device));
}

TEST_F(colour_camera_usb_test, a_posted_ratio_is_written_to_the_camera_once_and_raises_its_event_once)
{
    using event_list = std::vector<gds_ipc_interface::device_event_entry>;
    // Gives all channels a known start that differs from every ratio posted below, so a register
    // still at 1.0 was not written.
    for (int channel = 0; channel < 3; ++channel)
        set_camera_ratio(channel, 1.0F);
    const std::array<std::uint8_t, 4> green{1, 0, 0, 0};
    ASSERT_EQ(camera().write_memory(selector_address, green), 0); // the client works on Green

    const std::uint64_t device = open_colour_camera(open_interface());
    ASSERT_NE(device, 0u);
    const auto info = client_->call_as<gds_ipc_interface::device_service_info>(device, "get_device_service_info");
    ASSERT_TRUE(info.has_value());
    // The block's name is a number in text form, which identifies the object the service handed to
    // this client. The descriptor is then moved into the mapping.
    auto descriptor = client_->take_handed_object(std::stoull(info->property_block_name));
    ASSERT_TRUE(descriptor.has_value());
    auto block =
        gds_helper::shared_memory_region::adopt(std::move(*descriptor), gds_service::device_property_block::size);
    ASSERT_TRUE(block.has_value());
    // Refers straight into the mapped memory, so block has to outlive every use of fields.
    auto& fields = *reinterpret_cast<gds_service::device_property_fields*>(
        gds_helper::shared_memory_region::span(*block).data());
    // The served documents exist once a client asked for them.
    using url_list = std::expected<std::vector<gds_ipc_interface::device_genicam_url_info>, std::error_code>;
    ASSERT_TRUE(client_->call_as<url_list>(device, "get_url_info_list").has_value());

    // Commands one write pass, waits until the channel's register holds the expected ratio, then
    // returns the first batch of event ids that is not empty. One deadline of 15 s covers both
    // waits. The expected ratio must differ from the current one, or the first wait ends before
    // the pass has written anything.
    const auto run_pass = [&](int channel, float expected) {
        EXPECT_TRUE(client_->call(device, "send_write_auto_values_cmd").has_value());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (camera_ratio(channel) != expected && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(camera_ratio(channel), expected);
        // The event follows the camera write; a raised notification may be an earlier one's.
        std::vector<std::uint64_t> ids;
        // Waits in slices of 100 ms so that the deadline is looked at in between. An empty or
        // failed answer simply leads to another round.
        while (ids.empty() && std::chrono::steady_clock::now() < deadline) {
            static_cast<void>(client_->wait_for_notification(info->event_notification_id,
                                                             std::chrono::milliseconds(100)));
            for (const auto& entry :
                 client_->call_as<event_list>(device, "get_event_messages").value_or(event_list{}))
                ids.push_back(entry.event_id);
        }
        return ids;
    };

    // Ratios posted while no white balance runs are taken and never written.
    fields.balance_white_auto_continuous = 0;
    // Both modes have to be cleared for no balance to run; Continuous is the one a freshly opened
    // device has set.
    fields.balance_white_auto_once = 0;
    gds_service::device_property_block::post_result(fields.balance_ratio_result[0], 2.5F);
    EXPECT_TRUE(client_->call(device, "send_write_auto_values_cmd").has_value());
    const auto taken_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A slot holding -1 has nothing posted. The service puts that value back when it takes a
    // result, so the return from 2.5 to -1 shows that the pass has happened and the camera can be
    // checked.
    while (fields.balance_ratio_result[0] != -1.0F && std::chrono::steady_clock::now() < taken_deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(fields.balance_ratio_result[0], -1.0F);
    EXPECT_EQ(camera_ratio(0), 1.0F);

    // The producer's part, done by hand, while the balance runs: red and blue posted, green not.
    fields.balance_white_auto_continuous = 1;
    gds_service::device_property_block::post_result(fields.balance_ratio_result[0], 2.0F);
    gds_service::device_property_block::post_result(fields.balance_ratio_result[2], 1.5F);
    // Two ratios are written but a single id is expected: the event is raised per pass, not per
    // channel.
    EXPECT_EQ(run_pass(2, 1.5F),
              std::vector<std::uint64_t>{gds_service::software_prop::software_BalanceRatioAuto::balance_ratio_event_id});
    EXPECT_EQ(camera_ratio(0), 2.0F);
    // Green's slot was left at -1, so its register keeps the starting 1.0 and is not overwritten
    // with the marker.
    EXPECT_EQ(camera_ratio(1), 1.0F);
    // Writing red and blue must leave the client's own choice in place: the selector still reads
    // 1, Green, as set before the device was opened.
    EXPECT_EQ(camera().read_u32(selector_address), 1u);
    EXPECT_EQ(fields.balance_ratio_result, (std::array<float, 3>{-1.0F, -1.0F, -1.0F}));

    // Consumed: the next pass leaves red as the camera has it now.
    set_camera_ratio(0, 3.0F);
    gds_service::device_property_block::post_result(fields.balance_ratio_result[2], 1.25F);
    EXPECT_EQ(run_pass(2, 1.25F),
              std::vector<std::uint64_t>{gds_service::software_prop::software_BalanceRatioAuto::balance_ratio_event_id});
    EXPECT_EQ(camera_ratio(0), 3.0F);
    ASSERT_FALSE(client_->close(device));
}

} // namespace
