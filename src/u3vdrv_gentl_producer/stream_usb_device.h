// The data stream's own access to its camera's USB device: a libusb context
// of the producer's process (with its event thread, on which every stream
// transfer completes) and the camera opened in it. Image data travels
// through this handle and never through the service.
//
// Owned by the data stream. Member order makes destruction close the device
// handle before the context (and its event thread) goes.
#pragma once

#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace u3vdrv::gentl {

class stream_usb_device {
public:
    enum class open_failure { no_context, no_device };
    struct open_error {
        open_failure failure;
        std::error_code code; // why the device was not opened; empty for no_context
        // The node the code is about: the one the system refused to open
        // (permission_denied) or whose serial number read timed out (timed_out); else empty.
        std::string node;
    };

    /// A new context with the first device of these ids whose serial number
    /// equals `serial`.
    static std::expected<std::unique_ptr<stream_usb_device>, open_error>
    open(std::uint16_t vendor_id, std::uint16_t product_id, std::string_view serial);

    stream_usb_device(std::unique_ptr<libusb_wrapper::context> context, libusb_wrapper::device device) noexcept
        : context_(std::move(context)), device_(std::move(device))
    {
    }

    libusb_wrapper::device& device() noexcept { return device_; }

private:
    std::unique_ptr<libusb_wrapper::context> context_;
    libusb_wrapper::device device_;
};

} // namespace u3vdrv::gentl
