// The 8-bit luma every kernel set computes, in fixed point so that each set
// gives the same bytes at its natural width (a rounding high-half multiply
// on 16-bit lanes): the weights 0.114, 0.587 and 0.299 in units of 2^-15,
// each product rounded by itself, the sum clamped to 0..255. The weights add
// up to 32766, yet with the per-term rounding white stays 255.
#pragma once

#include <cstdint>

namespace img_pipe {

inline constexpr int16_t luma8_weight_b = 3735;
inline constexpr int16_t luma8_weight_g = 19234;
inline constexpr int16_t luma8_weight_r = 9797;

// a x weight in units of 2^-15, rounded half up: what the vector sets'
// rounding high-half multiply gives for a byte a.
constexpr int32_t luma8_term(uint32_t a, int32_t weight) noexcept
{
    return static_cast<int32_t>((a * static_cast<uint32_t>(weight) + 16384) >> 15);
}

constexpr uint8_t luma8_of(uint8_t b, uint8_t g, uint8_t r) noexcept
{
    const int32_t y = luma8_term(b, luma8_weight_b) + luma8_term(g, luma8_weight_g) + luma8_term(r, luma8_weight_r);
    return static_cast<uint8_t>(y > 255 ? 255 : y);
}

static_assert(luma8_of(255, 255, 255) == 255);
static_assert(luma8_of(10, 20, 30) == 22);

} // namespace img_pipe
