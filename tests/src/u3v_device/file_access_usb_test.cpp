// Whole-file transfers of the device's runtime document against an emulated
// camera with a file-access device, through the real libusb: the operations
// the camera records for each sequence, and the files it ends up holding.
#include "u3v_device/u3v_device_ref.h"

#include "gds_helper/logging_fixture.h"
#include "gds_service/software_prop/device_property_shims.h"
#include "genicam_parser/genicam_error_category.h"
#include "usb_camera/opened_device_ref.h"
#include "usb_camera/testbed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

namespace fa = usb_camera::u3v::file_access;
// Shared by add_camera and open_device_ref; the two must use the same value or the test does not
// find its camera.
constexpr const char* serial = "FILES001";

// Formats one 4-byte little-endian register node on the Device port. NoCache makes each access of
// the node go to the camera, so a status or result register that changes after an execute is not
// served from an old value.
std::string int_reg(std::string_view name, std::uint64_t address, std::string_view access, std::string_view sign)
{
    return fmt::format(R"(  <IntReg Name="{}"><Address>0x{:X}</Address><Length>4</Length><AccessMode>{}</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable><Sign>{}</Sign><Endianess>LittleEndian</Endianess></IntReg>
)",
                       name, address, access, sign);
}

// Builds the description in two parts: the fixed feature nodes as literal text, then the registers
// behind them with addresses taken from the fa constants. No register address is typed into the
// XML by hand.
std::string camera_xml()
{
    // The entry values are the numbers that go into the registers. DriverFile2 has the value 1,
    // which is why the test looks at camera.file(1) and expects "Open:1". Only two files are
    // listed, so any other name has no entry to resolve to.
    std::string xml = R"(<?xml version="1.0" encoding="utf-8"?>
<RegisterDescription ModelName="Files" VendorName="Tests" StandardNameSpace="None" SchemaMajorVersion="1" SchemaMinorVersion="1" SchemaSubMinorVersion="0" MajorVersion="1" MinorVersion="0" SubMinorVersion="0" ProductGuid="11111111-2222-3333-4444-555555555555" VersionGuid="66666666-7777-8888-9999-AAAAAAAAAAAA" xmlns="http://www.genicam.org/GenApi/Version_1_1">
  <Category Name="Root"><pFeature>FileSelector</pFeature></Category>
  <Enumeration Name="FileSelector"><EnumEntry Name="DriverFile1"><Value>0</Value></EnumEntry><EnumEntry Name="DriverFile2"><Value>1</Value></EnumEntry><pValue>FileReg</pValue></Enumeration>
  <Enumeration Name="FileOperationSelector"><EnumEntry Name="Open"><Value>0</Value></EnumEntry><EnumEntry Name="Close"><Value>1</Value></EnumEntry><EnumEntry Name="Read"><Value>2</Value></EnumEntry><EnumEntry Name="Write"><Value>3</Value></EnumEntry><EnumEntry Name="Delete"><Value>4</Value></EnumEntry><pValue>OperationReg</pValue></Enumeration>
  <Command Name="FileOperationExecute"><pValue>ExecuteReg</pValue><CommandValue>1</CommandValue></Command>
  <Enumeration Name="FileOperationStatus"><EnumEntry Name="Success"><Value>0</Value></EnumEntry><EnumEntry Name="Failure"><Value>1</Value></EnumEntry><pValue>StatusReg</pValue></Enumeration>
  <Integer Name="FileAccessOffset"><pValue>OffsetReg</pValue></Integer>
  <Integer Name="FileOperationResult"><pValue>ResultReg</pValue></Integer>
)";
    // The first argument must match a pValue reference in the text above. The exceptions are
    // FileSize and FileAccessLength, which are registers that carry the feature name directly and
    // have no node in front of them.
    xml += int_reg("FileReg", fa::file_selector, "RW", "Unsigned");
    xml += int_reg("OperationReg", fa::operation_selector, "RW", "Unsigned");
    xml += int_reg("ExecuteReg", fa::operation_execute, "WO", "Unsigned");
    xml += int_reg("StatusReg", fa::operation_status, "RO", "Unsigned");
    xml += int_reg("FileSize", fa::file_size, "RO", "Signed");
    xml += int_reg("FileAccessLength", fa::access_length, "RW", "Unsigned");
    xml += int_reg("OffsetReg", fa::access_offset, "RW", "Unsigned");
    xml += int_reg("ResultReg", fa::operation_result, "RO", "Unsigned");
    // Must be appended last, because it also closes the RegisterDescription element.
    xml += fmt::format(R"(  <Register Name="FileAccessBuffer"><Address>0x{:X}</Address><Length>{}</Length><AccessMode>RW</AccessMode><pPort>Device</pPort><Cachable>NoCache</Cachable></Register>
  <Port Name="Device"/>
</RegisterDescription>
)",
                       fa::access_buffer, fa::buffer_length);
    return xml;
}

// A braced list of ints cannot initialise a vector of std::byte directly, since std::byte has no
// implicit conversion from int. Values are expected in 0 to 255; the cast would cut larger ones
// down to their low byte.
std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> out;
    for (int value : values)
        out.push_back(static_cast<std::byte>(value));
    return out;
}

// Runs four steps on one camera: a write, an empty write, a read and a refused write. The camera's
// operation list is never cleared between them, so every expectation has to account for what
// earlier steps recorded.
TEST(file_access_usb_test, the_camera_records_the_operations_of_each_whole_file_transfer)
{
    const auto logging = set_up_quiet_logging(4);
    auto bed = usb_camera::testbed::create(); // before the first libusb context
    ASSERT_TRUE(bed.has_value()) << bed.error();
    usb_camera::camera& camera = (*bed)->add_camera(
        {.serial_number = serial, .description = usb_camera::description_file{"files.xml", camera_xml()},
         .file_access = true});
    const auto opened = usb_camera::testing::open_device_ref(serial);
    ASSERT_TRUE(opened.reference) << opened.failure;
    const auto& reference = opened.reference;
    const auto owner = std::make_shared<gds_service::client_ownership_token_base>(
        gds_service::client_ownership_token_base{"client"});
    // A false result means success here. The same owner token gives the access back with
    // access_mode::none at the end of the test.
    ASSERT_FALSE(reference->set_mode(owner, gds_service::access_mode::write));
    ASSERT_FALSE(reference->init_genicam_url_info_list_internal());

    // Creates a new shim for each step, so no shim state carries over from one transfer to the
    // next. The ASSERT_TRUE inside returns only from the inner lambda: if the shim cannot be made,
    // the step is skipped and the test goes on to the checks after it.
    const auto with_shim = [&](const std::function<void(gds_service::file_access_shim&)>& use) {
        const bool ran = reference->with_runtime_document([&](GenICam::IGenICamDoc& document) {
            auto shim = gds_service::file_access_shim::create(document);
            ASSERT_TRUE(shim.has_value());
            use(*shim);
        });
        // The checks of a step sit inside the callback, so without this one a callback that never
        // ran would go unnoticed.
        EXPECT_TRUE(ran);
    };

    const auto data = bytes_of({1, 2, 3});
    with_shim([&](gds_service::file_access_shim& shim) {
        EXPECT_FALSE(shim.write_file("DriverFile2", data.data(), data.size()));
    });
    EXPECT_EQ(camera.file(1), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(camera.file_operations(), (std::vector<std::string>{"Open:1", "Write(3)", "Close"}));

    // An empty block deletes the file and writes nothing.
    with_shim([&](gds_service::file_access_shim& shim) {
        // The pointer still refers to three valid bytes; the size of 0 alone makes the block
        // empty.
        EXPECT_FALSE(shim.write_file("DriverFile2", data.data(), 0));
    });
    EXPECT_TRUE(camera.file(1).empty());
    // The whole history so far: three operations from the first write, then four from the empty
    // one, where the Write(0) is still recorded after the Delete.
    EXPECT_EQ(camera.file_operations(), (std::vector<std::string>{"Open:1", "Write(3)", "Close", "Open:1", "Delete",
                                                                  "Write(0)", "Close"}));

    // Fills the file from the camera's side, so the read is checked against content that the shim
    // did not write itself.
    camera.set_file(0, {9, 8, 7, 6, 5});
    with_shim([&](gds_service::file_access_shim& shim) {
        const auto content = shim.read_file("DriverFile1");
        // Guards the dereference on the next line; it leaves only this lambda, not the test.
        ASSERT_TRUE(content.has_value());
        EXPECT_EQ(*content, bytes_of({9, 8, 7, 6, 5}));
    });
    const auto operations = camera.file_operations();
    // Guards the iterator arithmetic below, as end() - 3 is undefined for a shorter list. With the
    // seven earlier operations and three from the read there should be ten, of which only the tail
    // is compared.
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(operations.end() - 3, operations.end()),
              (std::vector<std::string>{"Open:0", "Read(5)", "Close"}));

    // A file the camera does not list sends nothing.
    with_shim([&](gds_service::file_access_shim& shim) {
        // The name has no entry in the FileSelector enumeration, so the call fails while resolving
        // it.
        EXPECT_EQ(shim.write_file("UserSetFile", data.data(), data.size()),
                  GenICam::make_error_code(GenICam::errors::no_enum_entry));
    });
    // The list was copied after the read, so equality shows that not even an Open was added.
    EXPECT_EQ(camera.file_operations(), operations);
    ASSERT_FALSE(reference->set_mode(owner, gds_service::access_mode::none));
}

} // namespace
