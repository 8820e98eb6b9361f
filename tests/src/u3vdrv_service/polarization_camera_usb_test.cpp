// A 2448x2048 PolarizedMono8 camera of the tests' own description, served by
// an emulated camera to the real service: a client enables the processed
// formats and sees BGRa8 at half size with the matching payload in the
// property block it maps, Width in output pixels, refusals of the camera
// leaving everything as it was, and user-set saves whose software values
// land in the camera's file, or fail towards the client when they cannot.
#include "service_usb_fixture.h"

#include "gds_helper/logging_fixture.h"
#include "gds_service/device_property_block.h"
#include "gds_service/software_prop/polarization_camera.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icommand.h"
#include "genicam_parser/idevice_port.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "ipc_rpc/shared_memory_region.h"
#include "usb_camera/u3v_protocol.h"

#include <cstring>
#include <thread>

namespace {

using namespace service_usb_test;
namespace u3v = usb_camera::u3v;

constexpr std::string_view polarization_serial = "POLAR001";
// The characters B, G, R, 4 with the first in the lowest byte: 0x42, 0x47, 0x52, 0x34.
constexpr std::uint32_t fourcc_BGR4 = 0x34524742;
// Bits 16 to 23 of a GenICam pixel format code hold the bits per pixel: 0x20 is 32, the factor in
// the payload checks below.
constexpr std::uint32_t bgra8 = 0x02200017;

// The camera's own feature registers, and the plain memory behind them for the rest.
constexpr software_prop_test::polarization_registers emulated_registers{
    u3v::feature::width,        u3v::feature::height,           u3v::feature::pixel_format,
    u3v::feature::payload_size, u3v::feature::tl_params_locked, u3v::layout::scratch_base};

// Not owned: it points at the camera that the emulated bus holds, set once for the suite. Register
// values therefore outlive a test, and SetUp has to put them back.
usb_camera::camera* polarization_camera = nullptr;

// Writes to the emulated camera directly, past the service and its client. A failed ASSERT here
// leaves only this helper; the calling test runs on.
void write_camera_u32(std::uint64_t address, std::uint32_t value)
{
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    ASSERT_EQ(polarization_camera->write_memory(address, bytes), u3v::status::success);
}

class polarization_camera_usb_test : public interface_object_usb_test {
protected:
    static void SetUpTestSuite()
    {
        gds_service::rpc::register_genicam_error_category();
        polarization_camera = &emulated_bus().add_camera(
            {.serial_number = std::string(polarization_serial),
             .width = software_prop_test::sensor_width,
             .height = software_prop_test::sensor_height,
             .max_width = software_prop_test::sensor_width,
             .max_height = software_prop_test::sensor_height,
             .pixel_format = u3v::pixel_format::polarized_mono8,
             .scratch_size = 0x400,
             .description = usb_camera::description_file{
                 "polar.xml", software_prop_test::polarization_camera_xml(emulated_registers)}});
    }

    // Undoes what an earlier test leaves in the shared camera: the lock of the refusal test, the
    // width of 2000 of the format test, the file status of 1 and the stored file size of the
    // user-set test. Without the last reset, the check that a save wrote bytes could pass on an
    // old size.
    void SetUp() override
    {
        interface_object_usb_test::SetUp();
        write_camera_u32(u3v::feature::tl_params_locked, 0);
        write_camera_u32(u3v::feature::width, software_prop_test::sensor_width);
        write_camera_u32(emulated_registers.file_status(), 0);
        write_camera_u32(emulated_registers.file_size(0), 0);
    }

    // Opens the camera, maps its property block and parses the served document bound to the service.
    void open_camera()
    {
        const std::uint64_t interface = open_interface();
        const std::string id = listed_id(interface, polarization_serial);
        ASSERT_FALSE(id.empty()) << program_->standard_output();
        const auto opened =
            client_->call_as<handle_result>(interface, "open_device", std::string_view(id), std::uint32_t{2});
        // Two layers can fail: the outer value says that the call was answered, the inner one that
        // the service opened the device. Only then is device_ set, which TearDown relies on.
        ASSERT_TRUE(opened.has_value() && opened->has_value()) << program_->standard_output();
        device_ = **opened;

        block_ = map_property_block(device_);
        ASSERT_TRUE(block_);
        // Points into the mapped block, so it is valid only while block_ is held. The tests read
        // the service's updates through it without another call.
        fields_ = &property_fields(block_);

        const auto text = served_document_text(device_);
        ASSERT_TRUE(text.has_value());
        document_ = GenICam::create_genicam_doc(*text, 0);
        ASSERT_NE(document_, nullptr);
        port_ = std::make_unique<service_port>(*client_, device_);
        auto* device_port =
            dynamic_cast<GenICam::IPort*>(document_->find_node("Device", GenICam::interface_kind::IPort));
        ASSERT_NE(device_port, nullptr);
        // From here on, node reads and writes travel through port_ to the service. Success is an
        // empty error, hence ASSERT_FALSE, as for set_val and execute below.
        ASSERT_FALSE(device_port->bind(port_.get(), 0));
    }

    // Throws for a missing node and for one of another interface alike, since ASSERT cannot be
    // used in a function that returns a value. The reference lives as long as document_.
    template <class T>
    T& node(std::string_view name)
    {
        auto* found = dynamic_cast<T*>(document_->find_node(name));
        if (found == nullptr)
            throw std::runtime_error("missing node " + std::string(name));
        return *found;
    }
    // A failed read becomes -1, which no check here expects, so it fails the comparison.
    std::int64_t integer(std::string_view name) { return node<GenICam::IInteger>(name).get_val(0).value_or(-1); }
    std::uint32_t camera_u32(std::uint64_t address) { return polarization_camera->read_u32(address).value_or(0); }

    void TearDown() override
    {
        // The nodes are bound to port_, which is declared after document_ and so would be
        // destroyed before it. Dropping the document first keeps it from outliving its port.
        document_.reset();
        if (device_ != 0) {
            EXPECT_FALSE(client_->close(device_));
        }
        interface_object_usb_test::TearDown();
    }

    // Zero means that no device was opened, and TearDown then closes nothing.
    std::uint64_t device_ = 0;
    gds_helper::shared_memory_region::pointer block_;
    gds_service::device_property_fields* fields_ = nullptr;
    std::unique_ptr<GenICam::IGenICamDoc> document_;
    std::unique_ptr<service_port> port_;
};

TEST_F(polarization_camera_usb_test, enabling_processed_formats_reaches_the_block_at_half_size)
{
    ASSERT_NO_FATAL_FAILURE(open_camera());
    const std::int64_t camera_payload = 2448 * 2048;
    EXPECT_EQ(integer("PayloadSize"), camera_payload);
    EXPECT_EQ(fields_->output_fourcc, 0u);

    ASSERT_FALSE(node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    // Enabling changes what the client sees, not the camera: its register keeps the raw format
    // while PixelFormat reads BGRa8.
    EXPECT_EQ(camera_u32(u3v::feature::pixel_format), u3v::pixel_format::polarized_mono8);
    EXPECT_EQ(node<GenICam::IEnumeration>("PixelFormat").get_int_value(0).value_or(0), bgra8);
    EXPECT_EQ(fields_->output_fourcc, fourcc_BGR4);
    EXPECT_EQ(fields_->output_width, 1224);
    EXPECT_EQ(fields_->output_height, 1024);
    // A quarter of the pixels at four times the bytes: 1224 * 1024 * 4 is 5013504, the same as the
    // raw 2448 * 2048. The payload alone cannot tell the two modes apart, so the format and size
    // fields are checked too.
    EXPECT_EQ(integer("PayloadSize"), 1224 * 1024 * 32 / 8);

    // Width in output pixels: read halved, written doubled.
    auto& width = node<GenICam::IInteger>("Width");
    EXPECT_EQ(width.get_val(0).value_or(0), 1224);
    EXPECT_EQ(width.get_max(0).value_or(0), 1224);
    ASSERT_FALSE(width.set_val(1000, 0));
    EXPECT_EQ(camera_u32(u3v::feature::width), 2000u);
    EXPECT_EQ(fields_->output_width, 1000);
    EXPECT_EQ(integer("PayloadSize"), 1000 * 1024 * 4);

    // The camera refuses a width beyond its sensor: nothing changes.
    EXPECT_TRUE(width.set_val(1300, GenICam::access_flags::skip_value_check));
    EXPECT_EQ(camera_u32(u3v::feature::width), 2000u);
    EXPECT_EQ(fields_->output_width, 1000);
    EXPECT_EQ(width.get_val(0).value_or(0), 1000);

    ASSERT_FALSE(node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(false, 0));
    EXPECT_EQ(fields_->output_fourcc, 0u);
    // Switching off does not restore the sensor width: the camera still holds 2000, now read
    // without halving.
    EXPECT_EQ(width.get_val(0).value_or(0), 2000);
    EXPECT_EQ(integer("PayloadSize"), 2000 * 2048);
}

TEST_F(polarization_camera_usb_test, a_camera_that_refuses_the_format_leaves_everything_as_it_was)
{
    ASSERT_NO_FATAL_FAILURE(open_camera());
    // A locked camera refuses format changes; the client writes past its own lock check.
    write_camera_u32(u3v::feature::tl_params_locked, 1);
    // Without ignore_locked the client could refuse by itself, and the camera's refusal would go
    // untested.
    EXPECT_TRUE(node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, GenICam::access_flags::ignore_locked));
    EXPECT_EQ(fields_->output_fourcc, 0u);
    EXPECT_EQ(fields_->output_width, 0);
    EXPECT_EQ(node<GenICam::IEnumeration>("PixelFormat").get_int_value(0).value_or(0),
              u3v::pixel_format::polarized_mono8);
    EXPECT_EQ(integer("PayloadSize"), 2448 * 2048);
    EXPECT_EQ(node<GenICam::IInteger>("Width").get_val(0).value_or(0), 2448);
}

TEST_F(polarization_camera_usb_test, user_set_save_writes_the_blob_to_the_camera_file_or_fails_for_the_client)
{
    ASSERT_NO_FATAL_FAILURE(open_camera());
    auto& selector = node<GenICam::IEnumeration>("UserSetSelector");
    ASSERT_FALSE(selector.set_val(selector.get_entry_by_name("UserSet1"), 0));
    EXPECT_EQ(camera_u32(emulated_registers.user_set_selector()), 1u);
    ASSERT_FALSE(node<GenICam::ICommand>("UserSetSave").execute(0));
    EXPECT_EQ(camera_u32(emulated_registers.user_set_save()), 1u) << "the camera's own save ran";
    // The serializer's blob starts with its header, so even a blob without values has bytes.
    EXPECT_GT(camera_u32(emulated_registers.file_size(0)), 0u);
    ASSERT_FALSE(node<GenICam::ICommand>("UserSetLoad").execute(0));
    EXPECT_EQ(camera_u32(emulated_registers.user_set_load()), 1u);

    // The status register is plain memory, so the 1 stays until the next SetUp. The save must now
    // report an error, and the load of Default further down must succeed under the same status.
    write_camera_u32(emulated_registers.file_status(), 1);
    EXPECT_TRUE(node<GenICam::ICommand>("UserSetSave").execute(0));
    ASSERT_FALSE(selector.set_val(selector.get_entry_by_name("Default"), 0));
    EXPECT_FALSE(node<GenICam::ICommand>("UserSetLoad").execute(0)) << "loading Default resets without files";
}

} // namespace
