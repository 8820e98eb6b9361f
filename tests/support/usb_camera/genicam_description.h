// The camera's own GenICam description: a GenICam 1.1 RegisterDescription
// document whose registers are the camera's memory (bootstrap strings, feature
// registers, EIRM), served plain and as a zip archive built in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "usb_camera/camera_options.h"

namespace usb_camera {

/// The description's own version, as the manifest entry reports it.
inline constexpr uint32_t genicam_file_version = 0x0100'0000;  // 1.0.0
/// Schema version 1.1 in a manifest entry's file format word (bits 24-31 major, 16-23 minor).
inline constexpr uint32_t genicam_schema_bits = 0x0101'0000;

std::string make_genicam_xml(const camera_options& options);

/// The file name the zip archive stores the description under.
std::string genicam_file_name(const camera_options& options);

/// A zip archive (deflated) holding one file.
std::expected<std::vector<uint8_t>, std::string> make_zip(std::string_view file_name, std::string_view content);

} // namespace usb_camera
