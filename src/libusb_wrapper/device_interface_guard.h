// A claimed USB interface, released when the guard is released or destroyed.
// Borrows its device, which must outlive the guard. Move-only.
#pragma once

#include <cstdint>
#include <system_error>

namespace libusb_wrapper {

class device;

class device_interface_guard {
public:
    device_interface_guard() noexcept = default;
    device_interface_guard(device& claimed_on, std::uint8_t interface_number) noexcept;

    device_interface_guard(device_interface_guard&& other) noexcept;
    device_interface_guard& operator=(device_interface_guard&& other) noexcept;
    device_interface_guard(const device_interface_guard&) = delete;
    device_interface_guard& operator=(const device_interface_guard&) = delete;
    ~device_interface_guard();

    // Releases the interface and forgets the device; success when there was
    // nothing to release.
    std::error_code release() noexcept;

    bool owns_interface() const noexcept { return device_ != nullptr; }
    std::uint8_t interface_number() const noexcept { return interface_number_; }

private:
    device* device_ = nullptr;
    std::uint8_t interface_number_ = 0;
};

} // namespace libusb_wrapper
