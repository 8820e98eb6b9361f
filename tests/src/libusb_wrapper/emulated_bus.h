// The emulated USB bus shared by one USB test binary: one testbed for the
// whole process, made before the first libusb context (libusb opens its
// hot-plug monitor at the first init and only then sees the testbed).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"
#include "usb_camera/testbed.h"
#include "usb_camera/u3v_protocol.h"

namespace usb_test {

inline usb_camera::testbed& bus()
{
    static auto made = usb_camera::testbed::create();
    if (!made) {
        ADD_FAILURE() << "no emulated USB bus: " << made.error();
        std::abort();
    }
    return **made;
}

// A camera with a serial number of its own, unplugged again when the test ends.
class plugged_camera {
public:
    explicit plugged_camera(usb_camera::camera_options options = {}) : camera_(&bus().add_camera(std::move(options))) {}
    ~plugged_camera()
    {
        if (camera_->plugged())
            bus().unplug(*camera_);
    }
    plugged_camera(const plugged_camera&) = delete;
    plugged_camera& operator=(const plugged_camera&) = delete;

    usb_camera::camera& operator*() const { return *camera_; }
    usb_camera::camera* operator->() const { return camera_; }

private:
    usb_camera::camera* camera_;
};

// Opens the plugged camera through a fresh libusb context and claims its
// control interface (0); a failure is fatal to the calling test.
inline void open_with_control(const plugged_camera& cam, std::unique_ptr<libusb_wrapper::context>& ctx,
                              libusb_wrapper::device& dev, libusb_wrapper::device_interface_guard& control)
{
    ctx = libusb_wrapper::context::create();
    ASSERT_TRUE(ctx);
    auto opened = ctx->open_device_by_serial(cam->options().vendor_id, cam->options().product_id,
                                             cam->options().serial_number);
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    dev = std::move(*opened);
    auto claimed = dev.claim_interface(0);
    ASSERT_TRUE(claimed.has_value());
    control = std::move(*claimed);
}

inline usb_camera::camera_options camera_with_serial(std::string serial)
{
    usb_camera::camera_options options;
    options.serial_number = std::move(serial);
    return options;
}

// Where the camera's EIRM lies, as its SBRM says (read inside the camera).
inline std::uint64_t eirm_address_of(const usb_camera::camera& cam)
{
    auto read_u64 = [&](std::uint64_t address) {
        const auto bytes = cam.read_memory(address, 8);
        std::uint64_t value = 0;
        for (std::size_t i = 0; bytes && i < 8; ++i)
            value |= static_cast<std::uint64_t>((*bytes)[i]) << (8 * i);
        return value;
    };
    return read_u64(read_u64(usb_camera::u3v::abrm::sbrm_address) + usb_camera::u3v::sbrm::eirm_address);
}

struct usb3_vision_interface {
    std::uint8_t number = 0;
    std::uint8_t endpoint = 0;
};

// The first interface of class 0xEF, subclass 0x05 with this protocol
// (0 control, 1 event, 2 stream), and its first endpoint.
inline usb3_vision_interface find_interface(const libusb_wrapper::device& dev, std::uint8_t protocol)
{
    const auto config = dev.usb_device().active_config_descriptor();
    if (!config)
        return {};
    for (int i = 0; i < (*config)->bNumInterfaces; ++i) {
        const libusb_interface& itf = (*config)->interface[i];
        if (itf.num_altsetting < 1)
            continue;
        const libusb_interface_descriptor& alt = itf.altsetting[0];
        if (alt.bInterfaceClass == 0xEF && alt.bInterfaceSubClass == 0x05 && alt.bInterfaceProtocol == protocol &&
            alt.bNumEndpoints > 0)
            return {alt.bInterfaceNumber, alt.endpoint[0].bEndpointAddress};
    }
    return {};
}

} // namespace usb_test
