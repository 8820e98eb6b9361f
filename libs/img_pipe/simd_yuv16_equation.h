// The 16-bit YUV-to-BGR colour equation of every kernel set
// (yuv16_fixed_point.h) for 128-bit and (when compiled for AVX2) 256-bit
// vectors. U and V move into the signed range by flipping their top bit
// (U' = U - 32768 as a signed word), interleave as (U', V') word pairs, and
// one multiply-add a channel forms each chroma term exactly in 32-bit lanes;
// the floored term plus Y is the channel before the clamp, which the
// callers' unsigned saturating packs do. Included only by kernel files
// compiled for a vector instruction set; everything here has internal
// linkage.
#pragma once

#include "img_pipe/yuv16_fixed_point.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

constexpr int32_t yuv16_pair(int16_t u_factor, int16_t v_factor)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(u_factor)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(v_factor)) << 16);
}

/// Y plus the floored chroma term of the (U', V') pairs uv with the given
/// factor pair, in 32-bit lanes.
inline __attribute__((always_inline)) __m128i yuv16_channel(__m128i y, __m128i uv, int32_t factors)
{
    return _mm_add_epi32(y, _mm_srai_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(factors)), yuv16_fraction_bits));
}

/// B, G, R in 32-bit lanes of y (unsigned words widened to 32 bits) and uv
/// (the matching (U', V') word pairs).
inline __attribute__((always_inline)) void yuv16_lanes(__m128i y, __m128i uv, __m128i& b, __m128i& g, __m128i& r)
{
    b = yuv16_channel(y, uv, yuv16_pair(yuv16_blue_u_factor, 0));
    g = yuv16_channel(y, uv, yuv16_pair(yuv16_green_u_factor, yuv16_green_v_factor));
    r = yuv16_channel(y, uv, yuv16_pair(0, yuv16_red_v_factor));
}

/// The signed (U', V') pairs of unsigned chroma words u and v: low four
/// pixels into lo, high four into hi.
inline __attribute__((always_inline)) void yuv16_chroma_pairs(__m128i u, __m128i v, __m128i& lo, __m128i& hi)
{
    const __m128i top = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i us = _mm_xor_si128(u, top), vs = _mm_xor_si128(v, top);
    lo = _mm_unpacklo_epi16(us, vs);
    hi = _mm_unpackhi_epi16(us, vs);
}

#ifdef __AVX2__
inline __attribute__((always_inline)) __m256i yuv16_channel(__m256i y, __m256i uv, int32_t factors)
{
    return _mm256_add_epi32(y, _mm256_srai_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(factors)), yuv16_fraction_bits));
}

inline __attribute__((always_inline)) void yuv16_lanes(__m256i y, __m256i uv, __m256i& b, __m256i& g, __m256i& r)
{
    b = yuv16_channel(y, uv, yuv16_pair(yuv16_blue_u_factor, 0));
    g = yuv16_channel(y, uv, yuv16_pair(yuv16_green_u_factor, yuv16_green_v_factor));
    r = yuv16_channel(y, uv, yuv16_pair(0, yuv16_red_v_factor));
}
#endif

} // namespace
} // namespace img_pipe
