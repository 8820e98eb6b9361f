// Descriptors and default-pipe answers of the plain (non-camera) USB device.
#include "usb_camera/plain_usb_device.h"

#include "usb_camera/descriptors.h"
#include "usb_camera/wire.h"

namespace usb_camera {
namespace {

// Builds the descriptors of a USB device with one endpoint-less interface and answers requests for
// its strings. The constructor fills the descriptor set once from the options, and control_request
// reads the same options later. The string indexes below link the two: the device descriptor
// announces them and the host asks for them by number.
constexpr uint8_t class_vendor_specific = 0xFF;
constexpr uint8_t string_manufacturer = 1;
constexpr uint8_t string_product = 2;

} // namespace

plain_usb_device::plain_usb_device(plain_device_options options) : options_(std::move(options))
{
    wire::appender device(descriptors_.device);
    // The serial string index is 0, so find_by_serial passes over this device.
    device.u8(18).u8(descriptor_type::device).u16(0x0200)
        .u8(0).u8(0).u8(0)   // class per interface
        .u8(64)
        .u16(options_.vendor_id).u16(options_.product_id).u16(0x0100)
        .u8(string_manufacturer).u8(string_product).u8(0).u8(1);
    wire::appender config(descriptors_.configuration);
    // The total length is 18: this header plus the interface descriptor that follows.
    config.u8(9).u8(descriptor_type::configuration).u16(9 + 9).u8(1).u8(1).u8(0).u8(0x80).u8(50);
    config.u8(9).u8(descriptor_type::interface).u8(0).u8(0).u8(0)
        .u8(class_vendor_specific).u8(0).u8(0).u8(0);
}

std::optional<std::vector<uint8_t>> plain_usb_device::control_request(const setup_packet& setup,
                                                                      std::span<const uint8_t>)
{
    constexpr uint8_t standard_device_in = 0x80;
    constexpr uint8_t get_descriptor = 6;
    if (setup.request_type != standard_device_in || setup.request != get_descriptor ||
        (setup.value >> 8) != descriptor_type::string) {
        return std::nullopt;
    }
    // The low byte is the string index: a value of 0x0302 asks for type 3, string 2, the product.
    switch (static_cast<uint8_t>(setup.value)) {
    case 0:
        return make_language_descriptor();
    case string_manufacturer:
        return make_string_descriptor(options_.manufacturer);
    case string_product:
        return make_string_descriptor(options_.product);
    default:
        return std::nullopt;
    }
}

bool plain_usb_device::bulk_out(uint8_t, std::span<const uint8_t>)
{
    return false;
}

void plain_usb_device::endpoint_reset(uint8_t) {}

} // namespace usb_camera
