// The 8-bit YUV-to-BGR colour equation of the portable kernels, in 16-bit
// lanes for 128-bit and (when compiled for AVX2) 256-bit vectors: in units
// of 1/64, B = 64 Y + 111 U', G = 64 Y - 21 U' - 45 V', R = 64 Y + 88 V'
// (U' = U - 128, V' = V - 128), each stored as clamp((x + 31) >> 6). As 64 Y
// is a multiple of 64, (64 Y + t + 31) >> 6 = Y + ((t + 31) >> 6): a chroma
// term per sample, added to the luma of every pixel that shares it. Every
// vector kernel that converts 8-bit YUV uses this one form, so every set
// gives the portable set's bytes. Included only by kernel files compiled for
// a vector instruction set; everything here has internal linkage.
#pragma once

#include <immintrin.h>

namespace img_pipe {
namespace {

// The terms with the centring and the 31 folded in: 111 U - 111 * 128 + 31,
// 21 * 128 + 45 * 128 + 31 - 21 U - 45 V and 88 V - 88 * 128 + 31 lie within
// -14177..14128, so plain 16-bit arithmetic is exact, and so are the sums
// with Y (-222..475); the callers' unsigned saturating packs are the clamp.
constexpr short yuv8_blue_factor = 111;
constexpr short yuv8_green_u_factor = 21;
constexpr short yuv8_green_v_factor = 45;
constexpr short yuv8_red_factor = 88;
constexpr short yuv8_blue_offset = -111 * 128 + 31;
constexpr short yuv8_green_offset = 21 * 128 + 45 * 128 + 31;
constexpr short yuv8_red_offset = -88 * 128 + 31;

/// Chroma terms of unsigned bytes u and v in 16-bit lanes.
inline __attribute__((always_inline)) void yuv8_chroma_terms(__m128i u, __m128i v, __m128i& b, __m128i& g,
                                                             __m128i& r)
{
    b = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(yuv8_blue_factor)),
                                     _mm_set1_epi16(yuv8_blue_offset)),
                       6);
    g = _mm_srai_epi16(_mm_sub_epi16(_mm_set1_epi16(yuv8_green_offset),
                                     _mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(yuv8_green_u_factor)),
                                                   _mm_mullo_epi16(v, _mm_set1_epi16(yuv8_green_v_factor)))),
                       6);
    r = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(yuv8_red_factor)),
                                     _mm_set1_epi16(yuv8_red_offset)),
                       6);
}

/// B, G, R of unsigned bytes y, u and v in 16-bit lanes, before the clamp.
inline __attribute__((always_inline)) void yuv8_lanes(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g,
                                                      __m128i& r)
{
    yuv8_chroma_terms(u, v, b, g, r);
    b = _mm_add_epi16(y, b);
    g = _mm_add_epi16(y, g);
    r = _mm_add_epi16(y, r);
}

#ifdef __AVX2__
inline __attribute__((always_inline)) void yuv8_chroma_terms(__m256i u, __m256i v, __m256i& b, __m256i& g,
                                                             __m256i& r)
{
    b = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(yuv8_blue_factor)),
                                           _mm256_set1_epi16(yuv8_blue_offset)),
                          6);
    g = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_set1_epi16(yuv8_green_offset),
                                           _mm256_add_epi16(_mm256_mullo_epi16(u, _mm256_set1_epi16(yuv8_green_u_factor)),
                                                            _mm256_mullo_epi16(v, _mm256_set1_epi16(yuv8_green_v_factor)))),
                          6);
    r = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(yuv8_red_factor)),
                                           _mm256_set1_epi16(yuv8_red_offset)),
                          6);
}

inline __attribute__((always_inline)) void yuv8_lanes(__m256i y, __m256i u, __m256i v, __m256i& b, __m256i& g,
                                                      __m256i& r)
{
    yuv8_chroma_terms(u, v, b, g, r);
    b = _mm256_add_epi16(y, b);
    g = _mm256_add_epi16(y, g);
    r = _mm256_add_epi16(y, r);
}
#endif

} // namespace
} // namespace img_pipe
