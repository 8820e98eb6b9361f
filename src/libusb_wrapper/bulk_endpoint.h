// One bulk endpoint of an opened device, for synchronous transfers in the
// endpoint's own direction. Borrows the device, which must outlive it.
#pragma once

#include <cstdint>
#include <span>

#include "libusb_wrapper/usb_expected.h"

namespace libusb_wrapper {

class device;

class bulk_endpoint {
public:
    bulk_endpoint() noexcept = default;
    bulk_endpoint(device& dev, std::uint8_t endpoint_address) noexcept
        : device_(&dev), endpoint_address_(endpoint_address)
    {
    }

    std::uint8_t address() const noexcept { return endpoint_address_; }

    // Reads into or sends from data (by the endpoint's direction bit); at
    // most 65535 bytes. The result is the number of bytes moved.
    expected<std::size_t> transfer(std::span<std::uint8_t> data, unsigned timeout_ms) const;

private:
    device* device_ = nullptr;
    std::uint8_t endpoint_address_ = 0;
};

} // namespace libusb_wrapper
