// An opened USB device: a counted device reference and the libusb handle.
// Move-only; destruction closes the handle (and frees the synchronous
// transfers left to libusb on it), then drops the reference. Every
// operation runs on the handle and returns libusb's failures translated.
// Interface guards and bulk endpoints borrow a device: it must outlive them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "libusb_wrapper/device_interface_guard.h"
#include "libusb_wrapper/usb_device_ptr.h"
#include "libusb_wrapper/usb_expected.h"

namespace libusb_wrapper {

class device {
public:
    device() noexcept = default;
    // Takes over handle. A device without a handle (default-made or moved
    // from) fails every operation with no_such_device.
    device(usb_device_ptr dev, libusb_device_handle* handle) noexcept;

    device(device&& other) noexcept;
    device& operator=(device&& other) noexcept;
    device(const device&) = delete;
    device& operator=(const device&) = delete;
    ~device();

    libusb_device_handle* native_handle() const noexcept { return handle_; }
    const usb_device_ptr& usb_device() const noexcept { return dev_; }

    expected<device_interface_guard> claim_interface(std::uint8_t interface_number);
    // Does nothing (and succeeds) when the device has no handle.
    std::error_code release_interface(std::uint8_t interface_number);
    std::error_code reset();

    // Synchronous transfers. Their lengths are 16 bits wide: larger buffers
    // fail with invalid_argument. The result is the number of bytes moved.
    // Every wait is bounded (see run_to_completion): timed_out when the
    // device or libusb does not end the transfer, interrupted while the
    // process stops (interrupt_synchronous_transfers).
    expected<std::size_t> control_transfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value,
                                           std::uint16_t index, std::span<std::uint8_t> data,
                                           unsigned timeout_ms);
    // Sets the device-to-host bit of the request type.
    expected<std::size_t> control_transfer_in(std::uint8_t request_type, std::uint8_t request,
                                              std::uint16_t value, std::uint16_t index,
                                              std::span<std::uint8_t> data, unsigned timeout_ms);
    expected<std::size_t> control_transfer_out(std::uint8_t request_type, std::uint8_t request,
                                               std::uint16_t value, std::uint16_t index,
                                               std::span<const std::uint8_t> data, unsigned timeout_ms);
    // The direction follows the endpoint address; the in and out forms only
    // differ in the constness of the buffer.
    expected<std::size_t> bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data, unsigned timeout_ms);
    expected<std::size_t> bulk_transfer_in(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                           unsigned timeout_ms);
    expected<std::size_t> bulk_transfer_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                            unsigned timeout_ms);
    std::error_code clear_halt(std::uint8_t endpoint);

    // How long a string descriptor read waits for the device.
    static constexpr unsigned string_descriptor_timeout_ms = 1000;
    expected<std::string> string_descriptor(std::uint8_t index);
    expected<std::string> manufacturer();
    expected<std::string> product();
    expected<std::string> serial_number();

private:
    void close() noexcept;

    usb_device_ptr dev_;
    libusb_device_handle* handle_ = nullptr;
};

} // namespace libusb_wrapper
