// The outcome of reading a package or upgrading a camera: a code and a text.
// The error side of every reader result and the result of an upgrade.
#pragma once

#include <cstdint>
#include <string>

namespace libtrel::firmware_update {

inline constexpr std::int32_t status_success = 0;
inline constexpr std::int32_t status_generic_error = -1;
// Package or manifest unreadable or malformed.
inline constexpr std::int32_t status_invalid_file = -3;
// The package does not serve the camera model.
inline constexpr std::int32_t status_no_match = -4;
// Writing to the camera failed.
inline constexpr std::int32_t status_write_error = -5;

struct upload_status {
    std::int32_t code = status_success;
    std::string message;
    bool operator==(const upload_status&) const = default;
};

} // namespace libtrel::firmware_update
