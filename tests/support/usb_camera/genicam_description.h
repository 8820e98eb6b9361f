// The camera's own GenICam description: a GenICam 1.1 RegisterDescription
// document whose registers are the camera's memory (bootstrap strings, feature
// registers, EIRM), served plain and as a zip archive built in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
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

/// `name` as the description's root ModelName and VendorName must be written
/// ([A-Za-z][0-9A-Za-z_]*): a leading 'z' unless it starts with a letter, and
/// an underscore for every other character that is no letter, digit or underscore.
std::string genicam_root_name(std::string_view name);

/// The file name the zip archive stores the description under.
std::string genicam_file_name(const camera_options& options);

/// A zip archive (deflated) holding one file.
std::expected<std::vector<uint8_t>, std::string> make_zip(std::string_view file_name, std::string_view content);

/// The largest description file (and unzipped description) the camera serves.
inline constexpr uint64_t max_description_size = 64u << 20;

/// The one ".xml" file of a zip archive: its name and its content.
std::expected<description_file, std::string> unzip_description(std::span<const uint8_t> archive);

/// A description file from disk, plain XML or a zip archive holding one.
std::expected<description_file, std::string> load_description_file(const std::filesystem::path& path);

} // namespace usb_camera
