// The fixed-point arithmetic the vector kernels' colour equations use, written
// out plainly for the tests' oracles: Q15 products rounded half up and the
// clamp to a byte.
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

} // namespace simd_test
