// A USB device that is not a USB3 Vision camera: one vendor-specific
// interface without endpoints, and its manufacturer and product strings.
// Enough for libusb to list and open it, and for a USB3 Vision host to find
// that it is not a camera.
#pragma once

#include <cstdint>
#include <string>

#include "usb_camera/usb_device_model.h"

namespace usb_camera {

struct plain_device_options {
    uint16_t vendor_id = 0x1209;
    uint16_t product_id = 0x0002;
    std::string manufacturer = "Orv Test Gadgets";
    std::string product = "Plain USB device";
};

class plain_usb_device final : public usb_device_model {
public:
    explicit plain_usb_device(plain_device_options options);

    const plain_device_options& options() const { return options_; }
    const descriptor_set& descriptors() const override { return descriptors_; }
    std::optional<std::vector<uint8_t>> control_request(const setup_packet& setup,
                                                        std::span<const uint8_t> out_data) override;
    bool bulk_out(uint8_t endpoint, std::span<const uint8_t> data) override;
    void endpoint_reset(uint8_t endpoint) override;

private:
    plain_device_options options_;
    descriptor_set descriptors_;
};

} // namespace usb_camera
