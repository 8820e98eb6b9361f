// An emulated camera opened in-process as the service opens a camera: a
// libusb context, the camera found by its serial number through the real
// libusb, its USB3 Vision device and the device reference over it, with no
// access mode set yet. For the tests that drive the service's device layer
// without the service program.
#pragma once

#include "libusb_wrapper/context.h"
#include "u3v_device/libusb_u3v_device.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/camera_options.h"

#include <memory>
#include <string>
#include <string_view>

namespace usb_camera::testing {

struct opened_device_ref {
    // Declared first, destroyed last: the device must be gone before its context.
    std::unique_ptr<libusb_wrapper::context> context;
    std::shared_ptr<u3vdrv::u3v_device_ref> reference;
    // What failed when `reference` is empty.
    std::string failure;
};

/// Opens the emulated camera with `serial`, plugged with the default vendor
/// and product ids.
inline opened_device_ref open_device_ref(std::string_view serial)
{
    const camera_options ids;
    opened_device_ref opened;
    opened.context = libusb_wrapper::context::create();
    if (!opened.context) {
        opened.failure = "no libusb context";
        return opened;
    }
    auto usb_device = opened.context->open_device_by_serial(ids.vendor_id, ids.product_id, serial);
    if (!usb_device) {
        opened.failure = "no USB device " + std::string(serial) + ": " + usb_device.error().message();
        return opened;
    }
    auto device = u3vdrv::impl::libusb::libusb_u3v_device::open(std::move(*usb_device));
    if (!device) {
        opened.failure = "the USB3 Vision device does not open: " + device.error().message();
        return opened;
    }
    auto reference = u3vdrv::u3v_device_ref::create(std::move(*device));
    if (!reference) {
        opened.failure = "no device reference: " + reference.error().message();
        return opened;
    }
    opened.reference = std::move(*reference);
    return opened;
}

} // namespace usb_camera::testing
