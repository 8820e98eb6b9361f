// The 16-bit YUV-to-BGR colour equation every kernel set computes, in 14-bit
// fixed point so that each set gives the same words at its natural width
// (32-bit integer lanes): with U' = U - 32768 and V' = V - 32768,
//   B = (16384 Y + 28999 U') >> 14
//   G = (16384 Y - 5636 U' - 11698 V') >> 14
//   R = (16384 Y + 22986 V') >> 14
// (1.77, 0.344, 0.714 and 1.403 in units of 2^-14), shifted arithmetically
// (floor) and clamped to 0..65535. Every sum lies within the signed 32-bit
// range, and as 16384 Y is a multiple of 2^14 each result is Y plus its
// floored chroma term.
#pragma once

#include <cstdint>

namespace img_pipe {

inline constexpr int16_t yuv16_blue_u_factor = 28999;
inline constexpr int16_t yuv16_green_u_factor = -5636;
inline constexpr int16_t yuv16_green_v_factor = -11698;
inline constexpr int16_t yuv16_red_v_factor = 22986;
inline constexpr int32_t yuv16_fraction_bits = 14;

struct yuv16_bgr {
    uint16_t b, g, r;
};

constexpr uint16_t yuv16_clamp(int32_t x) noexcept
{
    return static_cast<uint16_t>(x < 0 ? 0 : (x > 65535 ? 65535 : x));
}

constexpr yuv16_bgr yuv16_to_bgr(uint16_t y, uint16_t u, uint16_t v) noexcept
{
    const int32_t du = int32_t{u} - 32768;
    const int32_t dv = int32_t{v} - 32768;
    return {yuv16_clamp(y + ((yuv16_blue_u_factor * du) >> yuv16_fraction_bits)),
            yuv16_clamp(y + ((yuv16_green_u_factor * du + yuv16_green_v_factor * dv) >> yuv16_fraction_bits)),
            yuv16_clamp(y + ((yuv16_red_v_factor * dv) >> yuv16_fraction_bits))};
}

static_assert(yuv16_to_bgr(40000, 32768, 32768).g == 40000);
static_assert(yuv16_to_bgr(65535, 65535, 65535).b == 65535 && yuv16_to_bgr(0, 0, 0).b == 0);

} // namespace img_pipe
