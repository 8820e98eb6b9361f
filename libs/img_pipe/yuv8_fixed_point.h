// The 8-bit YUV-to-BGR colour equation's factors, in units of 1/64: with
// U' = U - 128 and V' = V - 128,
//   B = (64 Y + 111 U' + 31) >> 6
//   G = (64 Y - 21 U' - 45 V' + 31) >> 6
//   R = (64 Y + 88 V' + 31) >> 6
// clamped to 0..255. The portable kernels compute it from these; the vector
// sets' form (simd_yuv8_equation.h) gives the same bytes, and the matrix
// demosaic inverts it when its planar YUV is only on the way to RGB.
#pragma once

#include <cstdint>

namespace img_pipe {

inline constexpr int32_t yuv8_to_bgr_blue_u = 111;
inline constexpr int32_t yuv8_to_bgr_green_u = -21;
inline constexpr int32_t yuv8_to_bgr_green_v = -45;
inline constexpr int32_t yuv8_to_bgr_red_v = 88;
inline constexpr int32_t yuv8_to_bgr_fraction_bits = 6;

} // namespace img_pipe
