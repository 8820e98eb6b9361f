// The fixed-point arithmetic of the kernels' colour equations, written out
// plainly for the tests' oracles: Q15 products rounded half up, the clamp to
// a byte and the 8-bit YUV-to-BGR equation every set computes.
#pragma once

#include <cstdint>

namespace simd_test {

// (a * b + 2^14) >> 15 with floor division of the exact product, also for
// negative products.
inline int rounding_multiply(int a, int b)
{
    const int64_t p = static_cast<int64_t>(a) * b + 16384;
    return static_cast<int>(p >= 0 ? p / 32768 : -((-p + 32767) / 32768));
}

inline int clamp255(int v)
{
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct yuv8_bgr {
    int b, g, r;
};

// The portable kernels' 8-bit equation: with U' = U - 128 and V' = V - 128,
// in units of 1/64, B = 64 Y + 111 U', G = 64 Y - 21 U' - 45 V',
// R = 64 Y + 88 V', each stored as clamp((x + 31) >> 6) (arithmetic shift).
inline yuv8_bgr yuv8_to_bgr(int y, int u, int v)
{
    const int du = u - 128, dv = v - 128;
    return {clamp255((64 * y + 111 * du + 31) >> 6), clamp255((64 * y - 21 * du - 45 * dv + 31) >> 6),
            clamp255((64 * y + 88 * dv + 31) >> 6)};
}

} // namespace simd_test
