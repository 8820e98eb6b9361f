// Reading the simulated camera's log and registers the same way in every firmware test.
#pragma once

#include <cstdint>

#include "firmware_camera/simulated_camera.h"

namespace libtrel_test {

// Where the tests' packages ask the camera for its firmware version.
inline constexpr std::uint64_t version_register = firmware_camera::simulated_camera::control_space + 0x2000;

// The little-endian word a 4-byte transaction carried; a marker no test
// expects when the transaction carried another length.
inline std::uint32_t u32_of(const firmware_camera::transaction& t) {
    return t.data.size() == 4 ? std::uint32_t{t.data[0]} | (std::uint32_t{t.data[1]} << 8) |
                                    (std::uint32_t{t.data[2]} << 16) | (std::uint32_t{t.data[3]} << 24)
                              : 0xDEADBEEF;
}

}  // namespace libtrel_test
