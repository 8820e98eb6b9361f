// USB descriptors of the emulated camera and of the root hub it hangs on:
// device, configuration (interface association, USB3 Vision control, event and
// streaming interfaces with the device info descriptor, SuperSpeed endpoint
// companions), BOS, and string descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "usb_camera/camera_options.h"

namespace usb_camera {

/// Descriptor types (bDescriptorType) the emulated devices answer with.
namespace descriptor_type {
inline constexpr uint8_t device = 1;
inline constexpr uint8_t configuration = 2;
inline constexpr uint8_t string = 3;
inline constexpr uint8_t interface = 4;
} // namespace descriptor_type

/// String descriptor indices used by the camera.
namespace string_index {
inline constexpr uint8_t manufacturer = 1;  // also iVendorName
inline constexpr uint8_t product = 2;       // also iModelName
inline constexpr uint8_t serial = 3;        // also iSerialNumber
inline constexpr uint8_t device_guid = 4;
inline constexpr uint8_t family_name = 5;
inline constexpr uint8_t device_version = 6;
inline constexpr uint8_t manufacturer_info = 7;
inline constexpr uint8_t user_defined_name = 8;
inline constexpr uint8_t count = 9;
} // namespace string_index

struct descriptor_set {
    std::vector<uint8_t> device;         // 18 bytes
    std::vector<uint8_t> configuration;  // the whole configuration, wTotalLength bytes
    std::vector<uint8_t> bos;            // BOS with USB 2.0 extension and SuperSpeed capability
};

descriptor_set make_camera_descriptors(const camera_options& options);

/// Device and configuration descriptor of a SuperSpeed root hub (vendor 0x1D6B).
std::vector<uint8_t> make_root_hub_descriptors();

/// The 12-character device GUID the camera reports: vendor id and serial hash.
std::string make_device_guid(const camera_options& options);

/// A string descriptor holding `text` as UTF-16LE (ASCII input), cut to 126 characters.
std::vector<uint8_t> make_string_descriptor(std::string_view text);

/// String descriptor 0: the supported language (US English).
std::vector<uint8_t> make_language_descriptor();

} // namespace usb_camera
