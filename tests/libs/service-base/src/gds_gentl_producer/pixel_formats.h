// The 8-bit mono format as the camera names it and as the image pipe names it.
#pragma once

#include <cstdint>

namespace gds_producer_test {

// Mono8 in the camera's pixel format naming.
inline constexpr std::uint32_t mono8 = 0x01080001;
// The same layout as the pipe's four-character code "Y800".
inline constexpr std::uint32_t y800 = 0x30303859;

} // namespace gds_producer_test
