// Processed pixel formats on a 2448x2048 polarization camera held in memory,
// seen through a client's parsed document: the nodes the served document
// gains, what enabling and selecting formats write to the camera and the
// property block, the halved geometry, and refusals that leave camera and
// block in agreement.
#include "../block_client_view.h"
#include "polarization_camera.h"
#include "served_client.h"

#include "gds_helper/logging_fixture.h"
#include "gds_service/software_prop/software_PolPixelFormatAdjust.h"
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/icategory.h"
#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace software_prop_test;
namespace pfnc = gds_service::software_prop::pfnc;

// Drives the software properties from the client's end and compares three views of the same state:
// the nodes of the parsed document, the registers of the in-memory camera and the fields of the
// property block. Most tests open a client on a camera, switch ProcessedPixelFormatsEnable, then
// act through a node or write to the service's register directly. Refusals come either from the
// camera, told so by refuse_writes_to, or from the service itself. Since the camera logs accepted
// writes, a test can also show that a step did not reach it.
constexpr std::uint32_t fourcc_BGR4 = 0x34524742;
// Asks for a read past the client's cache. Reads that pass 0 instead may be answered from it, so
// they also show whether a change made elsewhere has reached the client.
constexpr std::uint32_t bypass = GenICam::access_flags::bypass_cache;

std::error_code genicam_error(std::uint32_t code)
{
    return GenICam::make_error_code(code);
}

// Keeps the document's order, so comparing with a whole vector checks the order and catches extra
// entries as well as missing ones.
std::vector<std::string> entry_names(GenICam::IEnumeration& enumeration)
{
    std::vector<std::string> names;
    for (auto* entry : enumeration.get_entries())
        names.emplace_back(entry->get_name());
    return names;
}

// Gives an empty list when the node is missing or is not a category, which then fails the
// comparison instead of crashing the test.
std::vector<std::string> category_features(GenICam::IGenICamDoc& document, std::string_view name)
{
    std::vector<std::string> names;
    if (auto* category = dynamic_cast<GenICam::ICategory*>(document.find_node(name)))
        for (auto* feature : category->get_features())
            names.emplace_back(feature->get_name());
    return names;
}

// Writes through the device and not through a client node, so the description's limits and
// availability rules are not applied. An empty error code means success.
std::error_code write_u32(gds_service::device_with_software_props_base& device, std::uint64_t address,
                          std::uint32_t value)
{
    auto written = device.write_mem(address, std::as_bytes(std::span(&value, 1)), 0, 0);
    return written ? std::error_code() : written.error();
}

class polarization_properties_test : public ::testing::Test {
protected:
    void SetUp() override { logging_ = set_up_quiet_logging(2); }

    const gds_service::device_property_fields& block() { return block_view_.fields(); }
    // A failed read gives -1, which no size or payload expected here equals, so it shows up as a
    // failed comparison.
    std::int64_t read_integer(std::string_view name)
    {
        return client_.node<GenICam::IInteger>(name).get_val(bypass).value_or(-1);
    }

    std::shared_ptr<gds_helper::log::log_control> logging_;
    // Declaration order matters: the view and the client are built from the camera and so come
    // after it, and they are destroyed before it.
    polarization_camera camera_{polarization_camera_xml(memory_registers)};
    gds_service_test::block_client_view block_view_{*camera_.property_block()};
    served_client client_ = open_served_client(camera_);
};

TEST_F(polarization_properties_test, the_served_document_offers_the_processed_formats_and_loads_cleanly)
{
    // Stops the test here, because the nodes used below are looked up in this document.
    ASSERT_NE(client_.document, nullptr) << client_.log;
    EXPECT_EQ(client_.log.find("warning|"), std::string::npos) << client_.log;
    EXPECT_EQ(client_.log.find("error|"), std::string::npos) << client_.log;

    // The camera's own entry comes first, then the added ones. The 16-bit formats are listed even
    // though this camera has no wide source for them; selecting one is refused, as the table of
    // formats further down shows.
    EXPECT_EQ(entry_names(client_.node<GenICam::IEnumeration>("PixelFormat")),
              (std::vector<std::string>{"PolarizedMono8", "BGRa8", "PolarizedADIMono8", "PolarizedADIMono16",
                                        "PolarizedQuadMono8", "PolarizedQuadMono16"}));
    // The camera's original enumeration lives on under this name, with none of the added entries.
    EXPECT_EQ(entry_names(client_.node<GenICam::IEnumeration>("PixelFormat_orig")),
              (std::vector<std::string>{"PolarizedMono8"}));
    EXPECT_EQ(entry_names(client_.node<GenICam::IEnumeration>("PolarizationVisualizationMode")),
              (std::vector<std::string>{"Intensity", "DoLP", "AoLP", "Minimum", "ReducedReflection"}));
    EXPECT_EQ(category_features(*client_.document, "ImageFormatControl"),
              (std::vector<std::string>{"Width", "Height", "OffsetX", "OffsetY", "ProcessedPixelFormatsEnable",
                                        "PixelFormat", "PolarizationVisualizationMode"}));
    EXPECT_EQ(client_.node<GenICam::INode>("ProcessedPixelFormatsEnable").get_display_name(),
              "Enable Processed Pixel Formats");

    // The camera's formula keeps computing with the sensor's size.
    std::vector<std::string> targets;
    // Width and Height now answer with halved values while processing is enabled. The formula's
    // variables must therefore point to the renamed originals, or its result would drop to a
    // quarter.
    for (auto variable : client_.element("CalcImagePayloadSize").children("pVariable"))
        targets.emplace_back(variable.text().get());
    EXPECT_EQ(targets, (std::vector<std::string>{"Width_orig", "Height_orig"}));
    EXPECT_EQ(read_integer("CalcImagePayloadSize"), 2448 * 2048);

    // The offsets are converted and declare the output's increment without limits.
    const auto offset = client_.element("OffsetX");
    EXPECT_STREQ(offset.child("pValue").text().get(), "OffsetX_processed_pf_converter");
    // Half the camera's increment of 8, since one output pixel covers two sensor pixels in each
    // direction.
    EXPECT_STREQ(offset.child("Inc").text().get(), "4");
    EXPECT_TRUE(offset.child("Min").empty() && offset.child("Max").empty());
    EXPECT_STREQ(client_.element("Width_orig").child("Streamable").text().get(), "No");
}

TEST_F(polarization_properties_test, enabling_selects_bgra8_at_half_size_and_payload_follows)
{
    ASSERT_NE(client_.document, nullptr) << client_.log;
    EXPECT_EQ(client_.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0), polarized_mono8);
    EXPECT_EQ(read_integer("PayloadSize"), 2448 * 2048 + 32);
    EXPECT_EQ(block().output_fourcc, 0u);
    auto& payload = client_.node<GenICam::IInteger>("PayloadSize");
    EXPECT_EQ(payload.get_val(0).value_or(0), 2448 * 2048 + 32);

    auto& enable = client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable");
    // set_val returns an error code, so ASSERT_FALSE means that the write succeeded.
    ASSERT_FALSE(enable.set_val(true, 0));
    // The two sides differ on purpose: BGRa8 is computed from PolarizedMono8, so the camera stays
    // in its own format while the client sees the processed one.
    EXPECT_EQ(camera_.get(memory_registers.pixel_format), polarized_mono8);
    EXPECT_EQ(client_.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0), pfnc::BGRa8);
    EXPECT_EQ(block().output_fourcc, fourcc_BGR4);
    EXPECT_EQ(block().output_width, 1224);
    EXPECT_EQ(block().output_height, 1024);
    // A quarter of the pixels at 4 bytes each is 1224 * 1024 * 4 = 5013504, the same as the raw
    // image at 1 byte per pixel. With the 32 bytes of chunk data the total is again 5013536.
    EXPECT_EQ(read_integer("PayloadSize"), 1224 * 1024 * 32 / 8 + 32);
    EXPECT_EQ(payload.get_val(0).value_or(0), 1224 * 1024 * 32 / 8 + 32) << "no stale copy in the client";
    EXPECT_EQ(client_.node<GenICam::IInteger>("Width").get_val(0).value_or(0), 1224);

    // A second enable changes nothing on the camera.
    const auto writes = camera_.writes().size();
    // Enabling writes to the camera, so comparing the log's length before and after shows that a
    // repeated enable does not write again.
    ASSERT_FALSE(enable.set_val(true, 0));
    EXPECT_EQ(camera_.writes().size(), writes);

    // Disabling returns to the camera's format and clears the output format.
    ASSERT_FALSE(enable.set_val(false, 0));
    EXPECT_EQ(client_.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0), polarized_mono8);
    EXPECT_EQ(block().output_fourcc, 0u);
    // Disabling resets output_fourcc but leaves the last width in place, so a zero fourcc, not a
    // zero width, marks the absence of a processed format.
    EXPECT_EQ(block().output_width, 1224);
    EXPECT_EQ(read_integer("PayloadSize"), 2448 * 2048 + 32);
}

TEST_F(polarization_properties_test, geometry_reads_halved_and_writes_doubled_while_enabled)
{
    ASSERT_NE(client_.document, nullptr) << client_.log;
    auto& width = client_.node<GenICam::IInteger>("Width");
    // Disabled: the camera's own values.
    EXPECT_EQ(width.get_val(bypass).value_or(0), 2448);
    EXPECT_EQ(width.get_max(bypass).value_or(0), 2448);
    EXPECT_EQ(width.get_inc(bypass).value_or(0), 8);

    ASSERT_FALSE(client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    EXPECT_EQ(width.get_val(bypass).value_or(0), 1224);
    EXPECT_EQ(width.get_max(bypass).value_or(0), 1224);
    EXPECT_EQ(width.get_inc(bypass).value_or(0), 4);
    EXPECT_EQ(client_.node<GenICam::IInteger>("Height").get_val(bypass).value_or(0), 1024);

    // The client's 1000 is doubled to 2000 for the camera, while the block receives the output's
    // own 1000.
    ASSERT_FALSE(width.set_val(1000, 0));
    EXPECT_EQ(camera_.get(memory_registers.width), 2000u);
    EXPECT_EQ(block().output_width, 1000);

    // An odd sensor width truncates.
    camera_.set(memory_registers.width, 2449);
    EXPECT_EQ(width.get_val(bypass).value_or(0), 1224);

    auto& offset = client_.node<GenICam::IInteger>("OffsetX");
    camera_.set(memory_registers.offset_x(), 64);
    EXPECT_EQ(offset.get_val(bypass).value_or(0), 32);
    // 100 fits the output's increment of 4, and the doubled 200 fits the camera's increment of 8.
    ASSERT_FALSE(offset.set_val(100, 0));
    EXPECT_EQ(camera_.get(memory_registers.offset_x()), 200u);

    // Disabled again: writes pass unchanged.
    ASSERT_FALSE(client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(false, 0));
    // Read without bypass: a limit of 1224 or an increment of 4 still held by the client from the
    // enabled state would fail here.
    EXPECT_EQ(width.get_max(0).value_or(0), 2448);
    EXPECT_EQ(width.get_inc(0).value_or(0), 8);
    // 1600 lies above the enabled limit of 1224, so accepting it also shows that the full range is
    // back.
    ASSERT_FALSE(width.set_val(1600, 0));
    EXPECT_EQ(camera_.get(memory_registers.width), 1600u);
    ASSERT_FALSE(offset.set_val(96, 0));
    EXPECT_EQ(camera_.get(memory_registers.offset_x()), 96u);
}

TEST_F(polarization_properties_test, a_refused_camera_write_leaves_camera_and_block_in_agreement)
{
    ASSERT_NE(client_.document, nullptr) << client_.log;
    auto& enable = client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable");

    // The register already holds PolarizedMono8, yet enabling still writes it, and that write is
    // what fails. The block must keep its zeros and the switch must read back as off.
    camera_.refuse_writes_to(memory_registers.pixel_format);
    EXPECT_TRUE(enable.set_val(true, 0));
    EXPECT_EQ(block().output_fourcc, 0u);
    EXPECT_EQ(block().output_width, 0);
    EXPECT_EQ(block().output_height, 0);
    EXPECT_FALSE(enable.get_val(bypass).value_or(true));
    EXPECT_EQ(client_.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0), polarized_mono8);
    EXPECT_EQ(read_integer("PayloadSize"), 2448 * 2048 + 32);

    // A fresh camera is used because a refusal cannot be withdrawn, and this half needs the
    // enabling to succeed before the width is refused.
    polarization_camera accepting(polarization_camera_xml(memory_registers));
    auto client = open_served_client(accepting);
    ASSERT_NE(client.document, nullptr) << client.log;
    ASSERT_FALSE(client.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    accepting.refuse_writes_to(memory_registers.width);
    EXPECT_TRUE(client.node<GenICam::IInteger>("Width").set_val(1000, 0));
    EXPECT_EQ(accepting.get(memory_registers.width), 2448u);
    // The camera kept 2448 and the block kept 1224, its half. Had the block taken the requested
    // 1000, the two would describe different images.
    EXPECT_EQ(gds_service_test::block_client_view(*accepting.property_block()).fields().output_width, 1224);
    EXPECT_EQ(client.node<GenICam::IInteger>("PayloadSize").get_val(bypass).value_or(0), 1224 * 1024 * 4 + 32);
}

// Formats written straight to the service's register, past the client's own
// availability checks: the service refuses what does not fit the switch.
TEST_F(polarization_properties_test, formats_that_do_not_fit_the_switch_are_refused_and_change_nothing)
{
    ASSERT_NE(client_.document, nullptr) << client_.log;
    // The register behind the served PixelFormat node, which belongs to the service and not to the
    // camera's own layout.
    const std::uint64_t format_register = client_.address("PixelFormatRegister_service");
    const auto invalid = genicam_error(GenICam::errors::invalid_parameter);

    // A known processed format is an invalid parameter while the switch is off; the number tried
    // next belongs to no entry and gets a different error.
    EXPECT_EQ(write_u32(camera_, format_register, pfnc::BGRa8), invalid);
    EXPECT_EQ(block().output_fourcc, 0u);
    EXPECT_EQ(write_u32(camera_, format_register, 0x12345678), genicam_error(GenICam::errors::no_enum_entry));

    ASSERT_FALSE(client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    const auto writes = camera_.writes().size();
    // The reverse case: with the switch on, the camera's own format no longer fits. It is refused
    // before anything is sent to the camera.
    EXPECT_EQ(write_u32(camera_, format_register, polarized_mono8), invalid);
    EXPECT_EQ(camera_.writes().size(), writes);
    EXPECT_EQ(block().output_fourcc, fourcc_BGR4);
}

TEST_F(polarization_properties_test, each_processed_format_stores_its_fourcc_and_sets_its_camera_source)
{
    struct row {
        bool offers_mono12p;
        std::uint32_t format;
        std::uint32_t fourcc;      // 0: refused, block unchanged
        std::uint32_t camera;
    };
    // A fourcc is four characters with the first in the lowest byte: 0x34524742 is stored as 42 47
    // 52 34, which reads BGR4. Rows that expect a wide output come with PolarizedMono12p offered,
    // except for the last one, which shows the refusal.
    const row rows[] = {
        {false, pfnc::BGRa8, fourcc_BGR4, polarized_mono8},
        {false, pfnc::PolarizedADIMono8, 0x31494441, polarized_mono8},
        {false, pfnc::PolarizedQuadMono8, 0x314D5050, polarized_mono8},
        {true, pfnc::PolarizedADIMono16, 0x32494441, polarized_mono12p},
        {true, pfnc::PolarizedQuadMono16, 0x324D5050, polarized_mono12p},
        // Without a 12-bit format the wide source is PolarizedMono16, which this camera lacks.
        {false, pfnc::PolarizedADIMono16, 0, polarized_mono8},
    };
    for (const auto& [offers_mono12p, format, fourcc, camera_format] : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << format << " mono12p " << offers_mono12p);
        // A camera of its own for each row, so that formats and block fields left by one row
        // cannot satisfy the next.
        polarization_camera camera(polarization_camera_xml(memory_registers, {.offers_mono12p = offers_mono12p}));
        auto client = open_served_client(camera);
        ASSERT_NE(client.document, nullptr) << client.log;
        // Enabling selects BGRa8 first. That is the state the refused row must still show
        // afterwards, and it makes the first row a write of the format already selected.
        ASSERT_FALSE(client.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
        const auto error = write_u32(camera, client.address("PixelFormatRegister_service"), format);
        gds_service_test::block_client_view block_view(*camera.property_block());
        const auto& fields = block_view.fields();
        EXPECT_EQ(camera.get(memory_registers.pixel_format), camera_format);
        if (fourcc == 0) {
            EXPECT_EQ(error, genicam_error(GenICam::errors::no_enum_entry));
            EXPECT_EQ(fields.output_fourcc, fourcc_BGR4);
            EXPECT_EQ(client.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0),
                      pfnc::BGRa8);
        } else {
            EXPECT_FALSE(error) << error.message();
            EXPECT_EQ(fields.output_fourcc, fourcc);
            EXPECT_EQ(client.node<GenICam::IEnumeration>("PixelFormat").get_int_value(bypass).value_or(0), format);
            // This camera keeps its payload register as it was: what lies beyond
            // the image of the new source format is taken as chunk data.
            const std::int64_t camera_payload = 2448 * 2048 + 32;
            // PolarizedMono8 needs 5013504 bytes, leaving 32 of the 5013536 as chunk data.
            // PolarizedMono12p needs 2448 * 2048 * 12 / 8 = 7520256, more than the register
            // states, so the difference is negative and max() below turns it into 0.
            const std::int64_t source_image =
                std::int64_t{2448} * 2048 * gds_service::software_prop::pfnc_bits_per_pixel(camera_format) / 8;
            EXPECT_EQ(client.node<GenICam::IInteger>("PayloadSize").get_val(bypass).value_or(0),
                      std::int64_t{1224} * 1024 * gds_service::software_prop::pfnc_bits_per_pixel(format) / 8 +
                          std::max<std::int64_t>(0, camera_payload - source_image));
        }
    }
}

TEST_F(polarization_properties_test, the_visualization_mode_lands_in_the_block)
{
    ASSERT_NE(client_.document, nullptr) << client_.log;
    ASSERT_FALSE(client_.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    auto& mode = client_.node<GenICam::IEnumeration>("PolarizationVisualizationMode");
    ASSERT_FALSE(mode.set_val(mode.get_entry_by_name("AoLP"), 0));
    // The block holds the entry's position in the list counted from 0: AoLP is third and gives 2,
    // ReducedReflection is fifth and gives 4.
    EXPECT_EQ(block().polarization_visualization_mode, 2u);
    ASSERT_FALSE(mode.set_val(mode.get_entry_by_name("ReducedReflection"), 0));
    EXPECT_EQ(block().polarization_visualization_mode, 4u);
}

TEST(polarization_camera_kinds, a_camera_with_both_polarized_groups_is_treated_as_colour)
{
    const auto logging = set_up_quiet_logging(2);
    polarization_camera camera(polarization_camera_xml(memory_registers, {.offers_bayer_bg8 = true}));
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    // Both of the camera's own entries stay, but the added ones come from the colour set alone; no
    // PolarizedADIMono or PolarizedQuadMono format appears.
    EXPECT_EQ(entry_names(client.node<GenICam::IEnumeration>("PixelFormat")),
              (std::vector<std::string>{"PolarizedMono8", "PolarizedBayerBG8", "BGRa8", "PolarizedADIRGB8",
                                        "PolarizedADIRGB16", "PolarizedQuadBG8", "PolarizedQuadBG16"}));
    ASSERT_FALSE(client.node<GenICam::IBoolean>("ProcessedPixelFormatsEnable").set_val(true, 0));
    // The camera started in PolarizedMono8, so enabling has to move it to the Bayer format that
    // the colour outputs are computed from.
    EXPECT_EQ(camera.get(memory_registers.pixel_format), polarized_bayer_bg8);
    EXPECT_EQ(gds_service_test::block_client_view(*camera.property_block()).fields().output_fourcc, fourcc_BGR4);
}

TEST(polarization_camera_kinds, a_camera_without_polarized_formats_gets_no_processed_formats)
{
    const auto logging = set_up_quiet_logging(2);
    std::string xml = polarization_camera_xml(memory_registers);
    // The description prints values in decimal, so the text looked for is
    // <Value>2164785162</Value>, which is 0x8108000A. If it were not there, replace() would throw.
    const std::string polarized = "<Value>" + std::to_string(polarized_mono8) + "</Value>";
    // Only the number changes; the entry is still named PolarizedMono8. The test thus shows that a
    // polarization camera is recognised by format value and not by entry name.
    xml.replace(xml.find(polarized), polarized.size(), "<Value>17301505</Value>"); // Mono8
    polarization_camera camera(xml);
    auto client = open_served_client(camera);
    ASSERT_NE(client.document, nullptr) << client.log;
    EXPECT_EQ(client.document->find_node("ProcessedPixelFormatsEnable"), nullptr);
    // Without processed formats the camera's nodes are not renamed either, and Width reads
    // straight through as 2448.
    EXPECT_EQ(client.document->find_node("PixelFormat_orig"), nullptr);
    EXPECT_EQ(client.node<GenICam::IInteger>("Width").get_val(0).value_or(0), 2448);
}

} // namespace
