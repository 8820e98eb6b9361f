// The service's firmware writer over an emulated camera through the real
// libusb: a camera that takes more than 64 KiB per request and answers any
// access that is not whole words with bad alignment is opened and receives a
// whole package, in pieces as large as one request carries, cut to whole words.
#include "u3vdrv_service/write_fwd.h"

#include "firmware_camera/package_builder.h"
#include "firmware_camera/status_printer.h"
#include "flash_model/nor_flash.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/access_mode.h"
#include "gds_service/client_ownership_token_base.h"
#include "libtrel/firmware_upload.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/libusb_u3v_device.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/testbed.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* serial = "WFWD0001";
constexpr std::uint32_t image_offset = 0x10000;
// 128 KiB of payload each way, above what a 16-bit length can say.
constexpr std::uint32_t payload_limit = 0x20000;

std::vector<std::uint8_t> flash_package(const flash_model::flash_layout& l, const std::vector<std::uint8_t>& image)
{
    const std::string manifest = fmt::format(
        R"(<FirmwarePackage FirmwareVersion="3"><DeviceTypes>
             <DeviceType ProductID="1" Description="Emulated">
               <UploadGroup Name="Main" Version="3" Destination="flash">
                 <Upload File="main.bin" Offset="{:#x}"/></UploadGroup></DeviceType></DeviceTypes>
           <DevicePorts>
             <DevicePort Type="Flash" Name="flash"><PortConfiguration BaseAddress="{:#x}" Length="{:#x}"
               BlockSize="{:#x}" UnlockAddress="{:#x}" UnlockCode="{:#x}" EraseAddress="{:#x}"
               Crc32StartAddress="{:#x}" Crc32LengthAddress="{:#x}" Crc32ResultAddress="{:#x}"/></DevicePort>
           </DevicePorts></FirmwarePackage>)",
        image_offset, l.base_address, l.size, l.block_size, l.unlock_address, l.unlock_code, l.erase_address,
        l.crc32_start_address, l.crc32_length_address, l.crc32_result_address);
    return firmware_camera::make_package(firmware_camera::archive_format::zip,
                                         {firmware_camera::text_member("manifest.xml", manifest),
                                          {"main.bin", image, false}});
}

TEST(write_fwd_usb_test, a_strict_camera_with_a_limit_above_64_KiB_takes_a_whole_package)
{
    const auto logging = set_up_quiet_logging(4);
    auto bed = usb_camera::testbed::create(); // before the first libusb context
    ASSERT_TRUE(bed.has_value()) << bed.error();
    usb_camera::camera_options options;
    options.serial_number = serial;
    options.maximum_command_transfer_length = payload_limit + 64;
    options.maximum_acknowledge_transfer_length = payload_limit + 64;
    options.strict_alignment = true;
    // Large requests on a loaded machine: a generous response time.
    options.maximum_device_response_time_ms = 2000;
    auto& camera = (*bed)->add_camera(options);
    const auto flash = std::make_shared<flash_model::nor_flash>();
    camera.attach_flash(flash);

    auto context = libusb_wrapper::context::create();
    ASSERT_TRUE(context);
    auto usb_device = context->open_device_by_serial(0x1209, 0x0001, serial);
    ASSERT_TRUE(usb_device.has_value());
    auto device = u3vdrv::impl::libusb::libusb_u3v_device::open(std::move(*usb_device));
    ASSERT_TRUE(device.has_value());
    auto reference = u3vdrv::u3v_device_ref::create(std::move(*device));
    ASSERT_TRUE(reference.has_value());
    const gds_service::client_token token = gds_service::make_client_ownership_token();
    const std::error_code opened = (*reference)->set_mode(token, gds_service::access_mode::write_exclusive);
    ASSERT_FALSE(opened) << opened.message();

    {
        u3vdrv_service::write_fwd writer(*reference, false);
        // The camera's 128 KiB, capped at what one USB transfer carries
        // (65535 bytes) less the request or acknowledge header, in whole words.
        EXPECT_EQ(writer.max_write_mem(), 0xFFFFu - 20 - 3);
        EXPECT_EQ(writer.max_read_mem(), 0xFFFFu - 12 - 3);

        // Three blocks of the flash: a piece of 65535 bytes would leave the
        // next one at an odd address, which this camera refuses.
        std::vector<std::uint8_t> image(0x2C000);
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<std::uint8_t>(i * 29 + 3);
        std::vector<std::string> texts;
        const auto status = usbfirmware_update::upload_package_data(
            flash_package(flash->layout(), image), writer, 1, 0,
            [&texts](std::int32_t, std::string_view text) { texts.emplace_back(text); });
        ASSERT_EQ(status, (usbfirmware_update::upload_status{0, ""}));
        const auto contents = flash->contents();
        EXPECT_TRUE(std::equal(image.begin(), image.end(), contents.begin() + image_offset));
        EXPECT_FALSE(flash->unlocked());
        EXPECT_EQ(flash->erased_blocks(), (std::vector<std::uint32_t>{0x10000, 0x20000, 0x30000}));
        // Per block unlock, erase and lock; then unlock, the image in three
        // pieces of the camera's limit, and lock.
        EXPECT_EQ(flash->writes_taken(), 3u * 3 + 1 + 3 + 1);
    }
    EXPECT_FALSE((*reference)->set_mode(token, gds_service::access_mode::none));
}

} // namespace
