// The 16-bit luma every kernel set computes, in fixed point so that each set
// gives the same bytes at its natural width: the BT.601 weights 0.299,
// 0.587 and 0.114 in units of 2^-16 (they add up to 65536, so white stays
// white and every value is within one unit of the real weighted sum), the
// sum rounded to nearest, halves up. Exact in 32-bit unsigned arithmetic.
#pragma once

#include <cstdint>

namespace img_pipe {

inline constexpr uint32_t luma16_weight_r = 19595;
inline constexpr uint32_t luma16_weight_g = 38470; // even: vector sets split it over two words
inline constexpr uint32_t luma16_weight_b = 7471;
static_assert(luma16_weight_r + luma16_weight_g + luma16_weight_b == 65536);

constexpr uint16_t luma16_of(uint32_t b, uint32_t g, uint32_t r) noexcept
{
    return static_cast<uint16_t>((r * luma16_weight_r + g * luma16_weight_g + b * luma16_weight_b + 32768) >> 16);
}

} // namespace img_pipe
