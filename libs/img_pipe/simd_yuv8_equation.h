// The 8-bit YUV-to-BGR colour equation in 16-bit lanes with rounding
// multiplies, for 128-bit and (when compiled for AVX2) 256-bit vectors: every
// vector kernel that converts 8-bit YUV uses this one form, so the SSE and
// AVX2 sets give identical bytes. Included only by kernel files compiled for
// a vector instruction set; everything here has internal linkage.
#pragma once

#include <immintrin.h>

namespace img_pipe {
namespace {

// Intermediate values stay within -221..697, so plain 16-bit additions never
// wrap.
inline void yuv8_lanes(__m128i y, __m128i u, __m128i v, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i ub = _mm_mulhrs_epi16(_mm_add_epi16(u, u), _mm_set1_epi16(28384));
    const __m128i vg = _mm_mulhrs_epi16(v, _mm_set1_epi16(22872));
    const __m128i ug = _mm_mulhrs_epi16(u, _mm_set1_epi16(10752));
    const __m128i vr = _mm_mulhrs_epi16(_mm_add_epi16(v, v), _mm_set1_epi16(22457));
    b = _mm_sub_epi16(_mm_add_epi16(y, ub), _mm_set1_epi16(221));
    g = _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(y, _mm_set1_epi16(131)), vg), ug);
    r = _mm_sub_epi16(_mm_add_epi16(y, vr), _mm_set1_epi16(175));
}

#ifdef __AVX2__
inline void yuv8_lanes(__m256i y, __m256i u, __m256i v, __m256i& b, __m256i& g, __m256i& r)
{
    const __m256i ub = _mm256_mulhrs_epi16(_mm256_add_epi16(u, u), _mm256_set1_epi16(28384));
    const __m256i vg = _mm256_mulhrs_epi16(v, _mm256_set1_epi16(22872));
    const __m256i ug = _mm256_mulhrs_epi16(u, _mm256_set1_epi16(10752));
    const __m256i vr = _mm256_mulhrs_epi16(_mm256_add_epi16(v, v), _mm256_set1_epi16(22457));
    b = _mm256_sub_epi16(_mm256_add_epi16(y, ub), _mm256_set1_epi16(221));
    g = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(131)), vg), ug);
    r = _mm256_sub_epi16(_mm256_add_epi16(y, vr), _mm256_set1_epi16(175));
}
#endif

} // namespace
} // namespace img_pipe
