// How a 10-bit or 12-bit camera format stores its samples (the packing kind),
// whether it is mono, and the Bayer phase of its top-left cell. Shared by the
// unpacking kernels and the auto-algorithm samplers.
#pragma once

#include <cstdint>

namespace img_pipe {

enum class packing_kind : int32_t {
    unpacked10 = 0,   ///< 10 bits in 16-bit words
    mipi10 = 1,       ///< 4 samples in 5 bytes, high bytes first
    lsb_first10 = 2,  ///< 4 samples in a 40-bit little-endian word
    unpacked12 = 3,   ///< 12 bits in 16-bit words
    mipi12 = 4,       ///< 2 samples in 3 bytes, low nibbles in byte 2
    packed12 = 5,     ///< 2 samples in 3 bytes, low nibbles in byte 1
    lsb_first12 = 6,  ///< 2 samples in a 24-bit little-endian word
    other = 7,
};

/// Bayer phase of a cell: 0 blue-green, 1 green-blue, 2 green-red, 3 red-green.
struct packed_format {
    packing_kind kind = packing_kind::other;
    uint8_t mono = 0;
    int32_t phase = 3; ///< 3 for mono formats and other kinds
};

packed_format packed_format_info(uint32_t fourcc) noexcept;

/// Samples per packed group of a kind: 4 for the 10-bit packings, 2 for
/// the 12-bit packings, 1 otherwise.
int32_t packing_group(packing_kind kind) noexcept;

} // namespace img_pipe
