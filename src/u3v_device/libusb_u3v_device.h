// A USB3 Vision camera opened through libusb: finds the camera's interfaces
// and endpoints, reads its identity strings, and gives the device base its
// control channel, event channel and USB operations.
//
// Made by discovery from an opened device and shared with the device model;
// destruction closes the channels, then the USB handle.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>

#include "libusb_wrapper/device.h"
#include "u3v_device/u3v_device_base.h"
#include "u3v_device/u3v_usb_layout.h"

namespace u3vdrv::impl::libusb {

class libusb_u3v_device final : public u3v_device_base {
public:
    // Timeout of the halt and clear-halt requests on the control endpoints.
    static constexpr unsigned endpoint_reset_timeout_ms = 1000;
    static constexpr const char* missing_string = "<Empty>";

    static expected<std::shared_ptr<libusb_u3v_device>> open(libusb_wrapper::device usb_device);
    static expected<std::shared_ptr<libusb_u3v_device>> open(const libusb_wrapper::usb_device_ptr& usb_device);

    struct identity {
        std::string vendor_name;
        std::string model_name;
        std::string serial_number;
    };
    libusb_u3v_device(libusb_wrapper::device usb_device, const u3v_usb_layout& layout, identity names);
    ~libusb_u3v_device() override;

    std::string get_usb_location_name() const override;
    std::string get_usb_node_path() const override;
    std::error_code vendor_control_read(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                        std::span<std::uint8_t> buffer, unsigned timeout_ms) override;
    std::error_code vendor_control_write(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                         std::span<const std::uint8_t> buffer, unsigned timeout_ms) override;
    std::error_code reset_device() override;
    expected<std::shared_ptr<control_channel_base>> create_u3v_control_channel_() override;
    expected<std::shared_ptr<event_channel_base>> create_event_channel_(event_callback callback) override;
    expected<std::string> get_string_descriptor(std::uint8_t index) override;
    std::optional<stream_interface_info> get_stream_interface_info(std::uint32_t stream_channel) const override;

    const u3v_usb_layout& usb_layout() const noexcept { return layout_; }
    libusb_wrapper::device& usb_device() noexcept { return usb_device_; }

private:
    void reset_control_endpoints();

    libusb_wrapper::device usb_device_;
    u3v_usb_layout layout_;
};

} // namespace u3vdrv::impl::libusb
