// The adaptor end to end: package bytes or files in, status codes and
// progress callbacks out, against the simulated camera.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "firmware_camera/status_printer.h"
#include "firmware_camera/package_builder.h"
#include "firmware_camera/simulated_camera.h"
#include "libtrel/eeprom_access.h"
#include "libtrel/firmware_upload.h"
#include "libtrel/firmware_upload_state.h"
#include "simulated_camera_words.h"

namespace {

using firmware_camera::archive_format;
using firmware_camera::fault;
using firmware_camera::fault_action;
using firmware_camera::flash_layout;
using firmware_camera::make_package;
using firmware_camera::operation;
using firmware_camera::simulated_camera;
using firmware_camera::text_member;
using usbfirmware_update::upload_status;

using libtrel_test::version_register;
// Equals decimal 2497, the ProductID of "Cam A" in the manifest below; 0x9C2 is 2498, "Cam B".
constexpr std::uint32_t product = 0x9C1;

// Gives 5, 16, 27 and so on, cut to eight bits: index 23 gives 258, stored as 2. As 11 is odd, the
// pattern repeats only after 256 bytes, so data shifted by less than that does not compare equal.
std::vector<std::uint8_t> image_of(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 11 + 5);
    }
    return bytes;
}

// Product 0x9C1 gets a flash group and an EEPROM group; the flash registers
// are those of the simulated camera's default flash.
std::string two_group_manifest(const char* flash_version = "7", const char* eeprom_version = "cfg1") {
    // The same default layout is attached to the camera in camera_fixture. The addresses in the
    // manifest have to agree with it, or the upload would work on registers the simulated flash
    // does not have.
    const flash_layout l;
    // The arguments fill the placeholders strictly in order, so a new attribute needs its argument
    // at the matching place. The "#" in the format adds the 0x prefix. The second group checks the
    // register 0x10 above the first, so each version can be set on its own.
    return fmt::format(
        R"(<FirmwarePackage FirmwareVersion="12"><DeviceTypes>
             <DeviceType ProductID="2497" Description="Cam A">
               <UploadGroup Name="Main firmware" Version="{}" Destination="flash" VersionCheckRegister="{:#x}">
                 <Upload File="fw/main.bin" Offset="0x10000"/></UploadGroup>
               <UploadGroup Name="Settings" Version="{}" Destination="eeprom" VersionCheckRegister="{:#x}">
                 <Upload String="hello" Offset="0x20"/></UploadGroup>
             </DeviceType>
             <DeviceType ProductID="2498" Description="Cam B"/></DeviceTypes>
           <DevicePorts>
             <DevicePort Type="Flash" Name="flash"><PortConfiguration BaseAddress="{:#x}" Length="{:#x}"
               BlockSize="{:#x}" UnlockAddress="{:#x}" UnlockCode="{:#x}" EraseAddress="{:#x}"
               Crc32StartAddress="{:#x}" Crc32LengthAddress="{:#x}" Crc32ResultAddress="{:#x}"/></DevicePort>
             <DevicePort Type="EEPROM" Name="eeprom"/>
           </DevicePorts></FirmwarePackage>)",
        flash_version, version_register, eeprom_version, version_register + 0x10, l.base_address, l.size, l.block_size,
        l.unlock_address, l.unlock_code, l.erase_address, l.crc32_start_address, l.crc32_length_address,
        l.crc32_result_address);
}

// The member name "fw/main.bin" must equal the File attribute in the manifest; PreparationFailures
// shows that a package without that member is refused.
std::vector<std::uint8_t> two_group_package(archive_format format, const std::vector<std::uint8_t>& image,
                                            const std::string& manifest = two_group_manifest()) {
    return make_package(format, {text_member("manifest.xml", manifest), {"fw/main.bin", image, false}});
}

// Bundles a camera with attached flash and the list of progress calls. The callback from
// recorder() holds a pointer to the fixture, so the fixture has to stay in place and outlive each
// upload that uses the callback.
struct camera_fixture {
    camera_fixture() { sim.attach_flash(flash_layout{}); }

    usbfirmware_update::upload_progress_callback recorder() {
        // The text arrives as a view and is copied into a string, so the record does not depend on
        // how long the caller keeps its buffer.
        return [this](std::int32_t percent, std::string_view text) { calls.emplace_back(percent, std::string{text}); };
    }

    simulated_camera sim;
    // Calls in order of arrival. Stage and status texts come with percent -1, percentages with an
    // empty text.
    std::vector<std::pair<std::int32_t, std::string>> calls;
};

// Codes without a name of their own, such as -2 and 7, give "Unknown error" and the general error
// state. -1 has its own name but shares that state.
TEST(FirmwareUpload, StatusNamesAndUploadStates) {
    using usbfirmware_update::upload_state;
    struct row {
        std::int32_t code;
        const char* name;
        upload_state state;
    };
    for (const auto& r : {row{0, "Success", upload_state::success}, row{-1, "GenericError", upload_state::error},
                          row{-2, "Unknown error", upload_state::error},
                          row{-3, "InvalidFile", upload_state::error_unsupported_firmware_package},
                          row{-4, "NoMatchFoundInPackage", upload_state::error_model_not_supported_by_package},
                          row{-5, "WriteError", upload_state::error_writing_to_device},
                          row{7, "Unknown error", upload_state::error}}) {
        EXPECT_EQ(usbfirmware_update::status_to_string(r.code), r.name) << r.code;
        EXPECT_EQ(usbfirmware_update::upload_state_for_status(r.code), r.state) << r.code;
    }
}

// Runs the whole way once per archive format: preparing works on the package bytes alone, and the
// camera comes in only with upload(). The image of 70000 bytes is longer than 0x10000, so it runs
// from offset 0x10000 to just before 0x21170.
TEST(FirmwareUpload, PreparedUploadWritesEveryGroup) {
    const auto image = image_of(70000);
    for (const auto format : {archive_format::zip, archive_format::seven_zip}) {
        camera_fixture f;
        const auto prepared = usbfirmware_update::create_model_upload_data(two_group_package(format, image), product);
        ASSERT_TRUE(prepared) << prepared.error().message;
        // The outer dereference takes the pointer out of the expected value, and the arrow then
        // calls through that pointer.
        const auto status = (*prepared)->upload(f.sim, f.recorder());
        EXPECT_EQ(status, (upload_status{0, ""}));
        const auto flash = f.sim.flash_contents();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + 0x10000));
        const auto eeprom = f.sim.eeprom_contents();
        // "hello" has five bytes, and the three after it are expected to be zero. The explicit
        // length 8 is needed because the constructor would otherwise stop at the first zero.
        EXPECT_EQ(std::string(eeprom.begin() + 0x20, eeprom.begin() + 0x28), std::string("hello\0\0\0", 8));
        // Both memories must be locked again once the upload has returned.
        EXPECT_FALSE(f.sim.flash_unlocked());
        EXPECT_FALSE(f.sim.eeprom_unlocked());
        ASSERT_FALSE(f.calls.empty());
        EXPECT_EQ(f.calls.front(),
                  std::make_pair(-1, std::string{"Upgrade device type='Cam A' product-id=0x09C1 to version: 12"}));
        EXPECT_EQ(f.calls.back(), std::make_pair(100, std::string{}));
    }
}

// With both versions already in the registers, the camera memory stays as it is, yet the callback
// still gets each stage and the full progress.
TEST(FirmwareUpload, AllGroupsUpToDate) {
    camera_fixture f;
    f.sim.poke_u32(version_register, 7);
    // "cfg1" does not start with a digit and is compared as text, so its characters go into the
    // register as they are. The "7" of the flash group is a number and is set as a 32-bit value
    // above.
    f.sim.poke(version_register + 0x10, std::vector<std::uint8_t>{'c', 'f', 'g', '1'});
    const auto status = usbfirmware_update::upload_package_data(
        two_group_package(archive_format::zip, image_of(64)), f.sim, product, 0, f.recorder());
    EXPECT_EQ(status.code, 0) << status.message;
    using calls = std::vector<std::pair<std::int32_t, std::string>>;
    // Two groups take half of the progress each, so the skipped ones report 50 and then 100. The
    // order of stage, status and percentage is part of what is checked.
    EXPECT_EQ(f.calls, (calls{{-1, "Upgrade device type='Cam A' product-id=0x09C1 to version: 12"},
                              {-1, "Main firmware"},
                              {-1, "Skipping, up to date"},
                              {50, ""},
                              {-1, "Settings"},
                              {-1, "Skipping, up to date"},
                              {100, ""}}));
    // A skipped group must not erase either, since erasing alone would destroy the installed
    // firmware.
    EXPECT_TRUE(f.sim.erased_blocks().empty());
}

TEST(FirmwareUpload, CrcErrorIsAWriteError) {
    camera_fixture f;
    const flash_layout l;
    // Flips a bit in the write that starts 1012 bytes into the image, which is the second block.
    // That is why the message names offset=1012 and not 0; 4096 bytes are enough to make this
    // block a full one of 1012.
    f.sim.add_fault({operation::write_mem, l.base_address + 0x10000 + 1012, 0, 1, fault_action::flip_bit});
    const auto prepared =
        usbfirmware_update::create_model_upload_data(two_group_package(archive_format::zip, image_of(4096)), product);
    ASSERT_TRUE(prepared);
    const auto status = (*prepared)->upload(f.sim, f.recorder());
    EXPECT_EQ(status.code, -5);
    // Only the beginning is compared, so the test does not depend on the CRC values that follow.
    EXPECT_TRUE(status.message.starts_with("Failed to upload firmware due to CRC error address=0x10000, block: offset=1012 len=1012 crc="))
        << status.message;
    EXPECT_FALSE(f.sim.flash_unlocked());
    // The EEPROM group after the failing one is not attempted.
    for (const auto& t : f.sim.log()) {
        EXPECT_NE(t.address, libtrel::eeprom_access::unlock_address);
    }
}

// Code -3 stands for a package that cannot be used, -4 for a readable package without the wanted
// product. No camera is needed to find out either.
TEST(FirmwareUpload, PreparationFailures) {
    const std::string junk = "no archive";
    const std::vector<std::uint8_t> junk_bytes{junk.begin(), junk.end()};
    // The reported length 10 is the number of characters in "no archive".
    EXPECT_EQ(usbfirmware_update::create_model_upload_data(junk_bytes, product).error(),
              (upload_status{-3, "Failed to parse package_data (len=10)"}));
    // The message prints the product id in hexadecimal without a prefix, so 0x123 appears as 123.
    EXPECT_EQ(usbfirmware_update::create_model_upload_data(two_group_package(archive_format::zip, image_of(8)), 0x123)
                  .error(),
              (upload_status{-4, "Failed to find firmware for product-id: 123"}));
    // A manifest that names a missing image is refused while preparing.
    const auto missing = make_package(archive_format::zip, {text_member("manifest.xml", two_group_manifest())});
    const auto refused = usbfirmware_update::create_model_upload_data(missing, product);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, -3);
}

// The argument after the product id overrides it when it is not 0. With 0x9C2 the empty plan of
// "Cam B" is used and succeeds without writing; with the ids swapped, the plan of "Cam A" runs
// although the camera is given as 0x9C2.
TEST(FirmwareUpload, OverrideIdChoosesThePlan) {
    camera_fixture f;
    const auto package = two_group_package(archive_format::zip, image_of(64));
    // Cam B (0x9C2) has no groups: nothing is written.
    EXPECT_EQ(usbfirmware_update::upload_package_data(package, f.sim, product, 0x9C2, f.recorder()).code, 0);
    EXPECT_TRUE(f.sim.erased_blocks().empty());
    EXPECT_EQ(usbfirmware_update::upload_package_data(package, f.sim, 0x9C2, product, f.recorder()).code, 0);
    EXPECT_FALSE(f.sim.erased_blocks().empty());
}

TEST(FirmwareUpload, PackageFiles) {
    const auto dir = std::filesystem::path{::testing::TempDir()};
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    const auto path = (dir / ("libtrel_firmware_upload_test_" + std::to_string(::getpid()) + ".zip")).string();
    {
        // The content is 7z although the name ends in .zip: the format has to be recognised from
        // the bytes, not from the extension.
        const auto package = two_group_package(archive_format::seven_zip, image_of(128));
        // The stream lives only in this inner block. Its destructor flushes and closes the file,
        // which must happen before the reads below.
        std::ofstream out{path, std::ios::binary};
        out.write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    }
    const auto info = usbfirmware_update::read_package_info_file(path);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->firmware_version, 12u);
    // "Cam B" counts as a device type too, although it has no groups.
    EXPECT_EQ(info->device_types.size(), 2u);
    // The probe gives a plain yes or no: a product that is not in the package and a file that
    // cannot be opened both count as no.
    EXPECT_TRUE(usbfirmware_update::probe_package_file(path, product));
    EXPECT_FALSE(usbfirmware_update::probe_package_file(path, 0x123));

    camera_fixture f;
    EXPECT_EQ(usbfirmware_update::upload_package_file(path, f.sim, product, 0, f.recorder()).code, 0);
    std::filesystem::remove(path);

    const auto missing = (dir / "libtrel_no_such_package.zip").string();
    EXPECT_EQ(usbfirmware_update::read_package_info_file(missing).error(),
              (upload_status{-3, "Failed to open '" + missing + "'"}));
    EXPECT_FALSE(usbfirmware_update::probe_package_file(missing, product));
    // A missing file is reported in the same way as by read_package_info_file(), with code -3 and
    // the path in the message.
    EXPECT_EQ(usbfirmware_update::upload_package_file(missing, f.sim, product, 0, f.recorder()),
              (upload_status{-3, "Failed to open '" + missing + "'"}));
}

// Whatever a callback throws has to come back as a status.
TEST(FirmwareUpload, NothingEscapesTheAdaptor) {
    const auto package = two_group_package(archive_format::zip, image_of(64));
    {
        // A callback that throws something outside the standard family.
        camera_fixture f;
        const auto prepared = usbfirmware_update::create_model_upload_data(package, product);
        ASSERT_TRUE(prepared);
        // An int carries no what() text, so the message ends in a fixed phrase. Its full stop sets
        // it apart from the name that status_to_string() gives to unknown codes.
        const auto status = (*prepared)->upload(f.sim, [](std::int32_t, std::string_view) { throw 42; });
        EXPECT_EQ(status, (upload_status{-5, "Failed to upload firmware due to Unknown error."}));
    }
    {
        // No callback at all.
        camera_fixture f;
        // An empty callback is allowed and must not be called; the upload runs without reports.
        EXPECT_EQ(usbfirmware_update::upload_package_data(package, f.sim, product, 0, {}).code, 0);
    }
}

} // namespace
