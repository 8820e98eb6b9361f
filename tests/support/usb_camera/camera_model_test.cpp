// The emulated camera's parts without USB: its GenICam description against
// its own memory, the zipped description, how a block is cut into transfers,
// and the write rules of the register space.
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <zip.h>

#include <mutex>
#include <set>
#include <string>

#include "usb_camera/camera.h"
#include "usb_camera/descriptors.h"
#include "usb_camera/frame_builder.h"
#include "usb_camera/genicam_description.h"
#include "usb_camera/register_space.h"
#include "usb_camera/scheduler.h"
#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

// Checks the emulated camera's building blocks in process. The fixture builds a camera with
// default options and parses its GenICam XML before each description test, which then compares
// that document with the camera's memory, constants and zipped copy. The later tests need no
// camera: they call build_frame_transfers, register_space and make_string_descriptor directly and
// compare the results with hand-computed sizes, bytes and status codes. The fixture's members
// depend on their order, since the timer is built from the lock and the camera from both.
class description_test : public ::testing::Test {
protected:
    std::recursive_mutex lock_;
    scheduler timer_{lock_};
    camera cam_{lock_, timer_, camera_options{}};
    pugi::xml_document doc_;

    void SetUp() override
    {
        // load_string copies the text into the document, so the source string need not outlive the
        // call. A fatal failure in SetUp keeps the test body from running on an unparsed document.
        ASSERT_TRUE(doc_.load_string(cam_.genicam_xml().c_str()));
    }
    pugi::xml_node root() const { return doc_.child("RegisterDescription"); }
};

TEST_F(description_test, IsAGenICamRegisterDescription)
{
    ASSERT_TRUE(root());
    EXPECT_STREQ(root().attribute("xmlns").value(), "http://www.genicam.org/GenApi/Version_1_1");
    EXPECT_STREQ(root().attribute("SchemaMajorVersion").value(), "1");
    EXPECT_STREQ(root().attribute("ModelName").value(), genicam_root_name(cam_.options().model_name).c_str());
    std::set<std::string> names;
    for (pugi::xml_node node : root().children()) {
        // insert reports false on a repeated name. A node without a Name attribute reads as an
        // empty string, so a second unnamed node would fail here too.
        EXPECT_TRUE(names.insert(node.attribute("Name").value()).second) << "duplicate " << node.attribute("Name").value();
    }
    for (const char* feature : {"Width", "Height", "PixelFormat", "PayloadSize", "AcquisitionStart", "AcquisitionStop",
                                "ExposureTime", "Gain", "TLParamsLocked", "DeviceUserID", "EventSelector",
                                "EventNotification", "EventExposureEnd", "EventExposureEndTimestamp", "Device"}) {
        EXPECT_TRUE(names.contains(feature)) << feature;
    }
    // Every reference names a node of the document.
    for (pugi::xpath_node ref : doc_.select_nodes("//*[starts-with(local-name(), 'p')]")) {
        const std::string kind = ref.node().name();
        // The XPath matches every element starting with a lower-case p; this filter keeps the five
        // kinds whose text must be the name of a top-level node.
        if (kind == "pFeature" || kind == "pValue" || kind == "pIsLocked" || kind == "pSelected" || kind == "pPort") {
            EXPECT_TRUE(names.contains(ref.node().child_value())) << kind << " " << ref.node().child_value();
        }
    }
    // pugixml returns null nodes for failed lookups and as_uint turns those into 0, so a missing
    // entry shows up as a wrong value, not a crash.
    const auto pixel_formats = root().find_child_by_attribute("Enumeration", "Name", "PixelFormat");
    EXPECT_EQ(pixel_formats.find_child_by_attribute("EnumEntry", "Name", "Mono8").child("Value").text().as_uint(),
              u3v::pixel_format::mono8);
    EXPECT_EQ(pixel_formats.find_child_by_attribute("EnumEntry", "Name", "BayerRG8").child("Value").text().as_uint(),
              u3v::pixel_format::bayer_rg8);
}

TEST_F(description_test, EveryRegisterOfTheDevicePortIsCameraMemory)
{
    int registers = 0;
    for (pugi::xml_node node : root().children()) {
        const std::string kind = node.name();
        // The substring test takes in IntReg and the other register kinds. Registers on another
        // port, or with no pPort at all, are skipped because their addresses are not claimed to be
        // camera memory.
        if (kind.find("Reg") == std::string::npos || std::string(node.child_value("pPort")) != "Device") {
            continue;
        }
        ++registers;
        // Base 0 accepts both 0x-prefixed and decimal text. A missing Address or Length gives an
        // empty string, on which stoull throws and so fails the test.
        const uint64_t address = std::stoull(node.child_value("Address"), nullptr, 0);
        const uint64_t length = std::stoull(node.child_value("Length"), nullptr, 0);
        EXPECT_TRUE(cam_.read_memory(address, length).has_value()) << node.attribute("Name").value();
    }
    // Without a lower bound the loop could match nothing and the test would still pass.
    EXPECT_GE(registers, 12);
    const auto width = root().find_child_by_attribute("IntReg", "Name", "WidthReg");
    EXPECT_EQ(std::stoull(width.child_value("Address"), nullptr, 0), u3v::feature::width);
    const auto start = root().find_child_by_attribute("IntReg", "Name", "AcquisitionStartReg");
    EXPECT_EQ(std::stoull(start.child_value("Address"), nullptr, 0), u3v::feature::acquisition_start);
}

TEST_F(description_test, ZipHoldsTheSameDescription)
{
    const auto& bytes = cam_.genicam_zip();
    ASSERT_FALSE(bytes.empty());
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, so the bytes must stay alive until the archive is
    // closed. Once opened, the archive owns the source and zip_close releases it.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(zip_get_num_entries(archive, 0), 1);
    EXPECT_STREQ(zip_get_name(archive, 0, 0), "EMU-U3V-1.xml");
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(archive, 0, 0, &stat), 0);
    // A stored entry would also yield the right text, so the method is checked to prove the XML is
    // really compressed.
    EXPECT_NE(stat.comp_method, ZIP_CM_STORE);
    std::string content(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, 0, 0);
    ASSERT_EQ(zip_fread(file, content.data(), content.size()), static_cast<zip_int64_t>(content.size()));
    zip_fclose(file);
    zip_close(archive);
    EXPECT_EQ(content, cam_.genicam_xml());
}

TEST(frame_builder_test, CutsTheBlockIntoTheProgrammedTransfers)
{
    const image_format format{256, 20, u3v::pixel_format::mono8};  // 5120 bytes
    struct split_case {
        const char* name;
        stream_setup setup;
        frame_fault fault;
        std::vector<size_t> sizes;
    };
    // In the first case two transfers of 2048 carry 4096 of the 5120 bytes and the final one the
    // other 1024, between a 52-byte leader and a 32-byte trailer. Truncating to 3000 leaves 2048 +
    // 952, and the final transfer disappears.
    const split_case cases[] = {
        {"count and final", {1024, 2048, 2, 1024, 0, 1024}, {}, {52, 2048, 2048, 1024, 32}},
        {"one large transfer", {1024, 8192, 1, 0, 0, 1024}, {}, {52, 5120, 32}},
        {"second final", {1024, 2048, 2, 512, 512, 1024}, {}, {52, 2048, 2048, 512, 512, 32}},
        {"truncated", {1024, 2048, 2, 1024, 0, 1024}, {.truncate_payload = 3000}, {52, 2048, 952, 32}},
        {"no leader", {1024, 8192, 1, 0, 0, 1024}, {.drop_leader = true}, {5120, 32}},
        {"no trailer", {1024, 8192, 1, 0, 0, 1024}, {.drop_trailer = true}, {52, 5120}},
        {"lost in the camera", {1024, 8192, 1, 0, 0, 1024}, {.drop_frame = true}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only sizes are compared, so block id 7 and timestamp 99 are arbitrary.
        const auto transfers = build_frame_transfers(c.setup, format, 7, 99, c.fault);
        std::vector<size_t> sizes;
        for (const auto& t : transfers) {
            sizes.push_back(t.size());
        }
        EXPECT_EQ(sizes, c.sizes);
    }
}

TEST(frame_builder_test, LeaderAndTrailerBytes)
{
    const image_format format{16, 2, u3v::pixel_format::mono16};
    const auto transfers = build_frame_transfers({1024, 1024, 1, 0, 0, 1024}, format, 0x0102, 0xAABB, {});
    // Fatal, because the checks below index all three transfers. The image is 16 * 2 * 2 = 64
    // bytes and fits one payload transfer.
    ASSERT_EQ(transfers.size(), 3u);
    // Fields are little-endian: the size 52 at offset 6, the block id at 8, the timestamp at 20,
    // then pixel format, width and height from 28 on.
    const std::vector<uint8_t> leader = {
        0x55, 0x33, 0x56, 0x4C, 0, 0, 52, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0,
        0xBB, 0xAA, 0, 0, 0, 0, 0, 0, 0x07, 0x00, 0x10, 0x01, 16, 0, 0, 0, 2, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(transfers[0], leader);
    // The trailer repeats the block id at offset 8, then gives the 64 payload bytes at 20 and the
    // 2 rows at 28.
    const std::vector<uint8_t> trailer = {
        0x55, 0x33, 0x56, 0x54, 0, 0, 32, 0, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        64, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
    EXPECT_EQ(transfers[2], trailer);
    // Pixel (1, 1) of block 0x0102 is 1 + 3 + 0x0102, little-endian.
    EXPECT_EQ(transfers[1][(16 + 1) * 2], 0x06);
    EXPECT_EQ(transfers[1][(16 + 1) * 2 + 1], 0x01);
}

TEST(register_space_test, WritesFollowTheRegisterRules)
{
    register_space space;
    space.add_block(0x100, 16);
    int hook_calls = 0;
    space.add_register(0x100, 4);
    // The hook sees the new bytes and its status becomes the result of the write.
    space.add_register(0x104, 4, [&](std::span<const uint8_t> value) {
        ++hook_calls;
        return wire::get<uint32_t>(value, 0) < 10 ? u3v::status::success : u3v::status::invalid_parameter;
    });
    const std::vector<uint8_t> small = {5, 0, 0, 0};
    const std::vector<uint8_t> large = {50, 0, 0, 0};
    EXPECT_EQ(space.write(0x104, small), u3v::status::success);
    EXPECT_EQ(space.write(0x104, large), u3v::status::invalid_parameter);
    // The refused 50 must not reach memory, so the earlier 5 is still there.
    EXPECT_EQ(space.get<uint32_t>(0x104), 5u);
    EXPECT_EQ(hook_calls, 2);
    // 0x108 lies inside the block but no register covers it, which makes it read-only rather than
    // an invalid address.
    EXPECT_EQ(space.write(0x108, small), u3v::status::write_protect);
    // Eight bytes from 0x10C would end at 0x113, past the block's last byte 0x10F.
    EXPECT_EQ(space.write(0x10C, std::vector<uint8_t>(8)), u3v::status::invalid_address);
    EXPECT_EQ(space.write(0x0FC, small), u3v::status::invalid_address);
    // A write across two registers reaches both.
    EXPECT_EQ(space.write(0x100, std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0}), u3v::status::success);
    EXPECT_EQ(space.get<uint32_t>(0x100), 1u);
    EXPECT_EQ(space.get<uint32_t>(0x104), 2u);
    std::vector<uint8_t> out(4);
    // Reading needs no register, only addresses inside the block.
    EXPECT_EQ(space.read(0x10C, out), u3v::status::success);
    EXPECT_EQ(space.read(0x10E, out), u3v::status::invalid_address);
    // Adding the length 4 to this address wraps around to 2, so a bounds check that simply adds
    // the two would be fooled.
    EXPECT_EQ(space.read(~0ull - 1, out), u3v::status::invalid_address);
}

} // namespace
} // namespace usb_camera

namespace usb_camera {
namespace {

// Drops the two header bytes and joins each following low and high byte into one unit, after
// checking that the length byte matches the real size.
std::vector<uint16_t> string_units(std::string_view text)
{
    const auto bytes = make_string_descriptor(text);
    EXPECT_EQ(bytes.size() % 2, 0u);
    EXPECT_EQ(bytes[0], bytes.size());
    std::vector<uint16_t> units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return units;
}

TEST(string_descriptor, utf8_names_become_utf16_units)
{
    EXPECT_EQ(string_units("AB"), (std::vector<uint16_t>{'A', 'B'}));
    EXPECT_EQ(string_units("M\xC3\xBCller"), (std::vector<uint16_t>{'M', 0xFC, 'l', 'l', 'e', 'r'}));
    EXPECT_EQ(string_units("\xE2\x98\xBA"), (std::vector<uint16_t>{0x263A}));
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(string_units("\xF0\x9F\x98\x80"), (std::vector<uint16_t>{0xD83D, 0xDE00}));
    // 0xE9 announces a three-byte sequence, but 't' is no continuation byte and the last 0xE9 has
    // nothing after it.
    EXPECT_EQ(string_units("\xE9t\xE9"), (std::vector<uint16_t>{0xE9, 't', 0xE9})) << "stray bytes stand for themselves";
    // 126 units take 2 + 252 = 254 bytes; one more would make 256, too much for the one-byte
    // length.
    EXPECT_EQ(string_units(std::string(300, 'x')).size(), 126u) << "a descriptor holds at most 126 units";
}

} // namespace
} // namespace usb_camera
