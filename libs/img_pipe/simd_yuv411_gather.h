// Gathering of 16 pixels (four 6-byte groups, 24 bytes) of a packed 4:1:1
// row ("Y411": U Y0 Y1 V Y2 Y3, "Y412": Y0 Y1 U Y2 Y3 V) into 16 Y bytes and
// 16 U and V bytes replicated over each group, and the reverse packing.
// Included only by kernel files compiled for a vector instruction set;
// everything here has internal linkage.
#pragma once

#include "img_pipe/simd_bgr_layouts.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

// Byte offsets of Y0..Y3, U and V within a group.
struct group411 {
    int y[4];
    int u, v;
};

constexpr group411 layout_y411{{1, 2, 4, 5}, 0, 3};
constexpr group411 layout_y412{{0, 1, 3, 4}, 2, 5};

inline __m128i byte_vector(const int8_t (&b)[16])
{
    __m128i v;
    std::memcpy(&v, b, 16);
    return v;
}

// Shuffle picking, for the two groups starting at byte `base` of a
// register, Y (kind 0) or U/V replicated four times (kind 1, 2).
inline __m128i pick411(const group411& g, int base, int kind)
{
    int8_t b[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
        const int group = i / 4, pixel = i % 4;
        const int off = base + 6 * group + (kind == 0 ? g.y[pixel] : (kind == 1 ? g.u : g.v));
        b[i] = static_cast<int8_t>(off);
    }
    for (int i = 8; i < 16; ++i)
        b[i] = -1;
    return byte_vector(b);
}

struct yuv_bytes {
    __m128i y, u, v;
};

struct gather411_masks {
    __m128i y0, u0, v0, y1, u1, v1;
    explicit gather411_masks(const group411& g)
        : y0(pick411(g, 0, 0)), u0(pick411(g, 0, 1)), v0(pick411(g, 0, 2)), y1(pick411(g, 4, 0)),
          u1(pick411(g, 4, 1)), v1(pick411(g, 4, 2))
    {
    }
};

// Reads exactly the 24 bytes of the block.
inline yuv_bytes gather411(const uint8_t* s, const gather411_masks& m)
{
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_alignr_epi8(tail, a, 8); // bytes 8..23: groups 2 and 3 from byte 4
    return {_mm_unpacklo_epi64(_mm_shuffle_epi8(a, m.y0), _mm_shuffle_epi8(c, m.y1)),
            _mm_unpacklo_epi64(_mm_shuffle_epi8(a, m.u0), _mm_shuffle_epi8(c, m.u1)),
            _mm_unpacklo_epi64(_mm_shuffle_epi8(a, m.v0), _mm_shuffle_epi8(c, m.v1))};
}

} // namespace
} // namespace img_pipe
