// Opening the stream's own libusb context and its camera.
#include "u3vdrv_gentl_producer/stream_usb_device.h"

namespace u3vdrv::gentl {

// Creates a new libusb context for each call, opens the camera in it and moves both into the
// returned object. The error tells which of the two steps failed.
std::expected<std::unique_ptr<stream_usb_device>, stream_usb_device::open_error>
stream_usb_device::open(std::uint16_t vendor_id, std::uint16_t product_id, std::string_view serial)
{
    auto context = libusb_wrapper::context::create();
    if (!context)
        return std::unexpected(open_error{open_failure::no_context, {}, {}});
    std::string node;
    auto device = context->open_device_by_serial(vendor_id, product_id, serial, &node);
    // The local context is destroyed on this return, so a failed open leaves no context behind.
    if (!device)
        return std::unexpected(open_error{open_failure::no_device, device.error(), std::move(node)});
    return std::make_unique<stream_usb_device>(std::move(context), std::move(*device));
}

} // namespace u3vdrv::gentl
