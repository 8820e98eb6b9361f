// Synchronous transfers on one bulk endpoint.
#include "libusb_wrapper/bulk_endpoint.h"

#include "libusb_wrapper/device.h"

namespace libusb_wrapper {

expected<std::size_t> bulk_endpoint::transfer(std::span<std::uint8_t> data, unsigned timeout_ms) const
{
    // A default-constructed endpoint has no device, so it fails here with no_such_device before
    // data or timeout_ms is looked at.
    if (device_ == nullptr)
        return std::unexpected(std::make_error_code(std::errc::no_such_device));
    return device_->bulk_transfer(endpoint_address_, data, timeout_ms);
}

} // namespace libusb_wrapper
