// Reading the device info descriptor.
#include "u3v_device/u3v_device_info_descriptor.h"

#include "u3v_device/little_endian.h"

namespace u3vdrv::impl {

u3v_device_info_descriptor u3v_device_info_descriptor::parse(std::span<const std::uint8_t> bytes) noexcept
{
    // The size test comes first so that an empty or one-byte span is never indexed. Bytes past the
    // first 20 are ignored, and the subtype is not checked.
    if (bytes.size() < descriptor_length || bytes[0] != descriptor_length || bytes[1] != descriptor_type)
        return {};
    u3v_device_info_descriptor info;
    info.bLength = bytes[0];
    info.bDescriptorType = bytes[1];
    info.bDescriptorSubtype = bytes[2];
    // The two versions sit unaligned at bytes 3 to 6 and 7 to 10, so the padded struct cannot
    // simply be copied over the bytes.
    info.gencp_version = load_le<std::uint32_t>(bytes, 3);
    info.u3v_version = load_le<std::uint32_t>(bytes, 7);
    info.iDeviceGUID = bytes[11];
    info.iVendorName = bytes[12];
    info.iModelName = bytes[13];
    info.iFamilyName = bytes[14];
    info.iDeviceVersion = bytes[15];
    info.iManufacturerInfo = bytes[16];
    info.iSerialNumber = bytes[17];
    info.iUserDefinedName = bytes[18];
    info.bmSpeedSupport = bytes[19];
    return info;
}

} // namespace u3vdrv::impl
