// Release of claimed interfaces.
#include "libusb_wrapper/device_interface_guard.h"

#include <utility>

#include "libusb_wrapper/device.h"

namespace libusb_wrapper {

device_interface_guard::device_interface_guard(device& claimed_on, std::uint8_t interface_number) noexcept
    : device_(&claimed_on), interface_number_(interface_number)
{
}

// The source forgets the device, so just one guard releases the interface. Its interface number
// stays readable but no longer means a claim.
device_interface_guard::device_interface_guard(device_interface_guard&& other) noexcept
    : device_(std::exchange(other.device_, nullptr)), interface_number_(other.interface_number_)
{
}

device_interface_guard& device_interface_guard::operator=(device_interface_guard&& other) noexcept
{
    if (this != &other) {
        // The interface held so far is released before the new one is taken over; an error from
        // that release is dropped.
        release();
        device_ = std::exchange(other.device_, nullptr);
        interface_number_ = other.interface_number_;
    }
    return *this;
}

device_interface_guard::~device_interface_guard()
{
    // An error is lost here; call release() beforehand to see it.
    release();
}

std::error_code device_interface_guard::release() noexcept
{
    if (device_ == nullptr)
        return {};
    // The device is forgotten before the result is known, so a failed release is not tried again.
    return std::exchange(device_, nullptr)->release_interface(interface_number_);
}

} // namespace libusb_wrapper
