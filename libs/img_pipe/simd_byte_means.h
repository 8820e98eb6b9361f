// Truncating means of unsigned bytes, 16 or (when compiled for AVX2) 32 at a
// time, equal to the portable kernels' (a + b) >> 1 and (a + b + c + d) >> 2:
// the byte average instruction rounds up, so each mean takes the low bit of
// its sum back off. Included only by kernel files compiled for a vector
// instruction set; everything here has internal linkage.
#pragma once

#include <immintrin.h>

namespace img_pipe {
namespace {

/// floor((a + b) / 2) and, in bit 0 of `odd`, the low bit of a + b.
struct byte_half_sum_128 {
    __m128i mean, odd;
};

inline __attribute__((always_inline)) byte_half_sum_128 half_sum(__m128i a, __m128i b)
{
    const __m128i odd = _mm_xor_si128(a, b);
    return {_mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(odd, _mm_set1_epi8(1))), odd};
}

/// (a + b) >> 1 and, as `odd`, |a - b|, which has the low bit of a + b:
/// from the smaller and the larger byte, the mean is their rounded-up
/// average less one (saturating: where the larger is 0 so is the smaller).
/// Five operations for both.
inline __attribute__((always_inline)) byte_half_sum_128 half_sum_and_difference(__m128i a, __m128i b)
{
    const __m128i low = _mm_min_epu8(a, b);
    const __m128i high = _mm_max_epu8(a, b);
    return {_mm_avg_epu8(low, _mm_subs_epu8(high, _mm_set1_epi8(1))), _mm_sub_epi8(high, low)};
}

/// (a + b) >> 1.
inline __attribute__((always_inline)) __m128i mean_down(__m128i a, __m128i b)
{
    return half_sum(a, b).mean;
}

/// (s + t) >> 2 of the two sums whose halves are given: with m = s >> 1 and
/// n = t >> 1 it is (m + n + 1) >> 1 when both sums are odd, else
/// (m + n) >> 1.
inline __attribute__((always_inline)) __m128i mean_of_sums(const byte_half_sum_128& s, const byte_half_sum_128& t)
{
    const __m128i both_odd = _mm_and_si128(s.odd, t.odd);
    const __m128i round_off = _mm_and_si128(_mm_andnot_si128(both_odd, _mm_xor_si128(s.mean, t.mean)), _mm_set1_epi8(1));
    return _mm_sub_epi8(_mm_avg_epu8(s.mean, t.mean), round_off);
}

/// (a + b + c + d) >> 2 from rounded averages alone: with p and q the
/// rounded-up averages of a, b and of c, d, the rounded-up average of p and
/// q is one too many unless both sums and p + q are even.
inline __attribute__((always_inline)) __m128i mean_of_four(__m128i a, __m128i b, __m128i c, __m128i d)
{
    const __m128i p = _mm_avg_epu8(a, b);
    const __m128i q = _mm_avg_epu8(c, d);
    const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d)), _mm_xor_si128(p, q));
    return _mm_sub_epi8(_mm_avg_epu8(p, q), _mm_and_si128(odd, _mm_set1_epi8(1)));
}

/// (s + t + 2) >> 2 of the two sums whose halves are given: with m = s >> 1
/// and n = t >> 1 it is (m + n + 2) >> 1 when both sums are odd, else
/// (m + n + 1) >> 1.
inline __attribute__((always_inline)) __m128i rounded_mean_of_sums(const byte_half_sum_128& s,
                                                                   const byte_half_sum_128& t)
{
    const __m128i both_odd = _mm_and_si128(s.odd, t.odd);
    const __m128i carry = _mm_and_si128(_mm_andnot_si128(_mm_xor_si128(s.mean, t.mean), both_odd), _mm_set1_epi8(1));
    return _mm_add_epi8(_mm_avg_epu8(s.mean, t.mean), carry);
}

#ifdef __AVX2__
struct byte_half_sum_256 {
    __m256i mean, odd;
};

inline __attribute__((always_inline)) byte_half_sum_256 half_sum(__m256i a, __m256i b)
{
    const __m256i odd = _mm256_xor_si256(a, b);
    return {_mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(odd, _mm256_set1_epi8(1))), odd};
}

inline __attribute__((always_inline)) byte_half_sum_256 half_sum_and_difference(__m256i a, __m256i b)
{
    const __m256i low = _mm256_min_epu8(a, b);
    const __m256i high = _mm256_max_epu8(a, b);
    return {_mm256_avg_epu8(low, _mm256_subs_epu8(high, _mm256_set1_epi8(1))), _mm256_sub_epi8(high, low)};
}

inline __attribute__((always_inline)) __m256i mean_down(__m256i a, __m256i b)
{
    return half_sum(a, b).mean;
}

/// (s + t) >> 2 of two sums of one parity (the low bit of s.odd): when both
/// are odd it is the rounded-up average of their halves, else that less the
/// low bit of the halves' sum (one operation fewer than the 128-bit mean_of_sums; the
/// 128-bit form without VEX needs a register copy more and gains nothing).
inline __attribute__((always_inline)) __m256i mean_of_sums_of_one_parity(const byte_half_sum_256& s,
                                                                         const byte_half_sum_256& t)
{
    const __m256i round_off =
        _mm256_and_si256(_mm256_andnot_si256(s.odd, _mm256_xor_si256(s.mean, t.mean)), _mm256_set1_epi8(1));
    return _mm256_sub_epi8(_mm256_avg_epu8(s.mean, t.mean), round_off);
}

inline __attribute__((always_inline)) __m256i mean_of_four(__m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i p = _mm256_avg_epu8(a, b);
    const __m256i q = _mm256_avg_epu8(c, d);
    const __m256i odd =
        _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), _mm256_xor_si256(p, q));
    return _mm256_sub_epi8(_mm256_avg_epu8(p, q), _mm256_and_si256(odd, _mm256_set1_epi8(1)));
}
#endif

} // namespace
} // namespace img_pipe
