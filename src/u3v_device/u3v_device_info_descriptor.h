// The USB3 Vision device info descriptor: the camera's protocol versions and
// the string indices of its identity, found among the class-specific bytes
// of the control interface.
#pragma once

#include <cstdint>
#include <span>

namespace u3vdrv::impl {

struct u3v_device_info_descriptor {
    static constexpr std::uint8_t descriptor_length = 20;
    static constexpr std::uint8_t descriptor_type = 0x24;

    std::uint8_t bLength = 0;
    std::uint8_t bDescriptorType = 0;
    std::uint8_t bDescriptorSubtype = 0;
    std::uint32_t gencp_version = 0;
    std::uint32_t u3v_version = 0;
    std::uint8_t iDeviceGUID = 0;
    std::uint8_t iVendorName = 0;
    std::uint8_t iModelName = 0;
    std::uint8_t iFamilyName = 0;
    std::uint8_t iDeviceVersion = 0;
    std::uint8_t iManufacturerInfo = 0;
    std::uint8_t iSerialNumber = 0;
    std::uint8_t iUserDefinedName = 0;
    std::uint8_t bmSpeedSupport = 0;

    // The descriptor when the bytes start with one (length 20, type 0x24);
    // otherwise every field is 0.
    static u3v_device_info_descriptor parse(std::span<const std::uint8_t> class_specific_bytes) noexcept;
};

} // namespace u3vdrv::impl
