// Where a USB3 Vision camera's functions sit in its active configuration:
// the control, event and stream interfaces, their endpoints, and the device
// info descriptor. The configuration comes from the camera and is checked
// before anything in it is indexed.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "u3v_device/u3v_device_info_descriptor.h"

struct libusb_config_descriptor;

namespace u3vdrv::impl {

struct u3v_usb_layout {
    static constexpr std::uint8_t interface_class = 0xEF;
    static constexpr std::uint8_t interface_subclass = 0x05;
    static constexpr std::uint8_t control_protocol = 0x00;
    static constexpr std::uint8_t event_protocol = 0x01;
    static constexpr std::uint8_t stream_protocol = 0x02;

    std::uint8_t control_interface = 0;
    std::uint8_t control_in_endpoint = 0;
    std::uint8_t control_out_endpoint = 0;
    bool has_event_interface = false;
    std::uint8_t event_interface = 0; // 0 without event interface
    std::uint8_t event_endpoint = 0;  // 0 without event interface
    std::uint8_t stream_interface = 0;
    std::uint8_t stream_endpoint = 0;
    u3v_device_info_descriptor device_info;

    // Fails with operation_not_supported (logged) when the control or stream
    // interface is missing or lacks usable endpoints. A missing event
    // interface, or one without endpoints, is logged and left out.
    static std::expected<u3v_usb_layout, std::error_code> find(const libusb_config_descriptor& config);
};

} // namespace u3vdrv::impl
