// The service's firmware writer over an emulated camera through the real
// libusb: a camera that takes more than 64 KiB per request and answers any
// access that is not whole words with bad alignment is opened and receives a
// whole package, in pieces as large as one request carries, cut to whole words.
#include "u3vdrv_service/write_fwd.h"

#include "firmware_camera/flash_package.h"
#include "firmware_camera/status_printer.h"
#include "flash_model/nor_flash.h"
#include "gds_helper/logging_fixture.h"
#include "gds_service/access_mode.h"
#include "gds_service/client_ownership_token_base.h"
#include "libtrel/firmware_upload.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/opened_device_ref.h"
#include "usb_camera/testbed.h"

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

    const auto opened = usb_camera::testing::open_device_ref(serial);
    ASSERT_TRUE(opened.reference) << opened.failure;
    const auto& reference = opened.reference;
    const gds_service::client_token token = gds_service::make_client_ownership_token();
    const std::error_code taken = reference->set_mode(token, gds_service::access_mode::write_exclusive);
    ASSERT_FALSE(taken) << taken.message();

    {
        u3vdrv_service::write_fwd writer(reference, false);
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
            firmware_camera::flash_package(image, {.image_offset = image_offset, .layout = flash->layout()}), writer,
            1, 0,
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
    EXPECT_FALSE(reference->set_mode(token, gds_service::access_mode::none));
}

} // namespace
