// One counted reference to a libusb device (the device, not an open handle).
// Copies take their own reference; the last one dropped lets libusb free the
// device. Queries here need no open handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libusb.h>

#include "libusb_wrapper/usb_expected.h"

namespace libusb_wrapper {

class device;

struct config_descriptor_deleter {
    void operator()(const libusb_config_descriptor* descriptor) const noexcept;
};
using config_descriptor_ptr = std::unique_ptr<const libusb_config_descriptor, config_descriptor_deleter>;

class usb_device_ptr {
public:
    usb_device_ptr() noexcept = default;
    // Takes a new reference on dev (null gives an empty pointer).
    explicit usb_device_ptr(libusb_device* dev) noexcept;
    // Takes over a reference the caller already holds.
    static usb_device_ptr adopt(libusb_device* dev) noexcept;

    usb_device_ptr(const usb_device_ptr& other) noexcept;
    usb_device_ptr(usb_device_ptr&& other) noexcept;
    usb_device_ptr& operator=(const usb_device_ptr& other) noexcept;
    usb_device_ptr& operator=(usb_device_ptr&& other) noexcept;
    ~usb_device_ptr();

    libusb_device* get() const noexcept { return dev_; }
    explicit operator bool() const noexcept { return dev_ != nullptr; }

    // Queries on an empty pointer give 0, nothing, or no_such_device.
    // 0 when the device descriptor cannot be read.
    std::uint16_t vendor_id() const noexcept;
    std::uint16_t product_id() const noexcept;
    std::uint8_t bus_number() const noexcept;
    std::uint8_t device_address() const noexcept;
    // The port path from the root hub; empty when libusb cannot tell.
    std::vector<std::uint8_t> port_numbers() const;

    expected<libusb_device_descriptor> device_descriptor() const;
    expected<config_descriptor_ptr> active_config_descriptor() const;

    expected<device> open() const;

    // "usb@<bus>.<address> ", the trailing blank included.
    std::string location_text() const;
    // The device's usbfs node, "/dev/bus/usb/BBB/DDD", which an open needs to write.
    std::string node_path() const;

private:
    libusb_device* dev_ = nullptr;
};

} // namespace libusb_wrapper
