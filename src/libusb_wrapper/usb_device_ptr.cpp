// Counted libusb device references and the queries that need no handle.
#include "libusb_wrapper/usb_device_ptr.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "libusb_wrapper/device.h"
#include "libusb_wrapper/libusb_error.h"

namespace libusb_wrapper {

namespace {

// Keeps a libusb device alive by pairing each reference held in dev_ with one unref, and asks
// libusb about that device. Construction and assignment take a reference or move an existing one;
// the destructor gives it back. The queries test dev_ before they call libusb, so an empty pointer
// yields the error made here, a 0 or an empty list. The ID getters build on device_descriptor, the
// two text functions on the bus and address getters, and open hands the new handle to a device
// together with this pointer.
std::unexpected<std::error_code> no_device()
{
    return std::unexpected(std::make_error_code(std::errc::no_such_device));
}

} // namespace

void config_descriptor_deleter::operator()(const libusb_config_descriptor* descriptor) const noexcept
{
    libusb_free_config_descriptor(const_cast<libusb_config_descriptor*>(descriptor));
}

usb_device_ptr::usb_device_ptr(libusb_device* dev) noexcept
    : dev_(dev != nullptr ? libusb_ref_device(dev) : nullptr)
{
}

// No libusb_ref_device here: the caller's reference becomes this object's, and the destructor will
// drop it. Adopting a borrowed pointer would drop one reference too many.
usb_device_ptr usb_device_ptr::adopt(libusb_device* dev) noexcept
{
    usb_device_ptr result;
    result.dev_ = dev;
    return result;
}

usb_device_ptr::usb_device_ptr(const usb_device_ptr& other) noexcept : usb_device_ptr(other.dev_) {}

// Leaves other empty, so its destructor has nothing to unref and the count stays the same.
usb_device_ptr::usb_device_ptr(usb_device_ptr&& other) noexcept : dev_(std::exchange(other.dev_, nullptr)) {}

usb_device_ptr& usb_device_ptr::operator=(const usb_device_ptr& other) noexcept
{
    // Take the new reference before dropping the old one: both may be the same device.
    libusb_device* taken = other.dev_ != nullptr ? libusb_ref_device(other.dev_) : nullptr;
    if (dev_ != nullptr)
        libusb_unref_device(dev_);
    dev_ = taken;
    return *this;
}

usb_device_ptr& usb_device_ptr::operator=(usb_device_ptr&& other) noexcept
{
    // On a self-move, the unref would drop the very reference dev_ goes on pointing to.
    if (this != &other) {
        if (dev_ != nullptr)
            libusb_unref_device(dev_);
        dev_ = std::exchange(other.dev_, nullptr);
    }
    return *this;
}

usb_device_ptr::~usb_device_ptr()
{
    if (dev_ != nullptr)
        libusb_unref_device(dev_);
}

std::uint16_t usb_device_ptr::vendor_id() const noexcept
{
    const auto descriptor = device_descriptor();
    return descriptor ? descriptor->idVendor : 0;
}

std::uint16_t usb_device_ptr::product_id() const noexcept
{
    const auto descriptor = device_descriptor();
    return descriptor ? descriptor->idProduct : 0;
}

std::uint8_t usb_device_ptr::bus_number() const noexcept
{
    return dev_ != nullptr ? libusb_get_bus_number(dev_) : 0;
}

std::uint8_t usb_device_ptr::device_address() const noexcept
{
    return dev_ != nullptr ? libusb_get_device_address(dev_) : 0;
}

std::vector<std::uint8_t> usb_device_ptr::port_numbers() const
{
    if (dev_ == nullptr)
        return {};
    // libusb documents a maximum depth of 7, so eight entries hold a whole path.
    std::array<std::uint8_t, 8> ports{};
    const int count = libusb_get_port_numbers(dev_, ports.data(), static_cast<int>(ports.size()));
    // Negative is a libusb error, 0 a device without a port path such as a root hub; both give an
    // empty list.
    if (count <= 0)
        return {};
    return {ports.begin(), ports.begin() + count};
}

expected<libusb_device_descriptor> usb_device_ptr::device_descriptor() const
{
    if (dev_ == nullptr)
        return no_device();
    libusb_device_descriptor descriptor{};
    const int result = libusb_get_device_descriptor(dev_, &descriptor);
    if (result != LIBUSB_SUCCESS)
        return std::unexpected(libusb_error_to_errc(result));
    return descriptor;
}

expected<config_descriptor_ptr> usb_device_ptr::active_config_descriptor() const
{
    if (dev_ == nullptr)
        return no_device();
    libusb_config_descriptor* descriptor = nullptr;
    const int result = libusb_get_active_config_descriptor(dev_, &descriptor);
    if (result != LIBUSB_SUCCESS)
        return std::unexpected(libusb_error_to_errc(result));
    return config_descriptor_ptr(descriptor);
}

expected<device> usb_device_ptr::open() const
{
    if (dev_ == nullptr)
        return no_device();
    libusb_device_handle* handle = nullptr;
    const int result = libusb_open(dev_, &handle);
    if (result != LIBUSB_SUCCESS)
        return std::unexpected(libusb_error_to_errc(result));
    return device(*this, handle);
}

std::string usb_device_ptr::location_text() const
{
    return fmt::format("usb@{}.{} ", bus_number(), device_address());
}

std::string usb_device_ptr::node_path() const
{
    // Pads both numbers to three digits, as usbfs names its nodes: bus 1, address 12 gives
    // /dev/bus/usb/001/012.
    return fmt::format("/dev/bus/usb/{:03}/{:03}", bus_number(), device_address());
}

} // namespace libusb_wrapper
