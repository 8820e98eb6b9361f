// Tone mapping of 16-bit Bayer images in place, AVX2 set: 8 samples a
// register, table reads by gather, the reciprocal as the processor's
// estimate refined by one Newton step, the final scaling fused.
#include "img_pipe/simd_tonemap_kernels.h"

#include "img_pipe/simd_tonemap_rows.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

// One Newton step as 2r - r r a. For a = 0 the estimate is infinite and the step yields NaN, which
// the caller has to handle.
inline __m256 reciprocal(__m256 a)
{
    const __m256 r = _mm256_rcp_ps(a);
    return _mm256_sub_ps(_mm256_add_ps(r, r), _mm256_mul_ps(r, _mm256_mul_ps(r, a)));
}

inline __m256i load8_u16(const uint16_t* p)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

struct map16 {
    const float* lut; // T
    __m256 gain, offset;

    void operator()(uint16_t* out, const uint16_t* cur, const uint16_t* next, const uint16_t* right,
                    const uint16_t* here, bool right_on_even) const
    {
        const __m256i x = load8_u16(cur);
        // Lanes alternate between the two rows: with right_on_even, even lanes take right and odd
        // lanes here; otherwise the reverse.
        const __m256i partner = right_on_even ? _mm256_blend_epi32(load8_u16(right), load8_u16(here), 0xAA)
                                              : _mm256_blend_epi32(load8_u16(right), load8_u16(here), 0x55);
        const __m256i s3 = _mm256_add_epi32(_mm256_add_epi32(x, load8_u16(next)), partner);
        // 2730 / 8192 approximates one third, so the index is about the mean of three samples. At
        // most 3 * 65535 = 196605 gives 65519, and the product stays within 31 bits.
        const __m256i index = _mm256_srli_epi32(_mm256_mullo_epi32(s3, _mm256_set1_epi32(2730)), 13);
        const __m256 t = _mm256_i32gather_ps(lut, index, 4);
        const __m256 xf = _mm256_mul_ps(_mm256_cvtepi32_ps(x), _mm256_set1_ps(1.0f / 65535.0f));
        const __m256 v = _mm256_fmadd_ps(_mm256_mul_ps(xf, reciprocal(_mm256_add_ps(t, xf))), gain, offset);
        // The ordered compare is false for NaN, so a zero sample with a zero table entry gives 0,
        // as negative values do.
        const __m256 positive = _mm256_and_ps(v, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ));
        // Capped before conversion, since a float beyond the int32 range would convert to a
        // negative number and pack to 0.
        const __m256i i = _mm256_cvtps_epi32(_mm256_min_ps(positive, _mm256_set1_ps(65535.0f)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1)));
    }
};

} // namespace

namespace kernels_avx2 {

void tonemap_bayer16(img::img_descriptor& img, const op_params* p)
{
    if (get_tonemap_kernel(key_of(img)) != &tonemap_bayer16)
        return;
    const tonemap_call call = tonemap_call_of(img, p, 2);
    if (call.factors == nullptr)
        return;
    // Must precede building the map, which reads its table from this cache.
    tonemap_lut_cache::update_params(*call.cache, *call.factors);
    const map16 map{call.cache->sigma, _mm256_set1_ps(65535.0f * call.factors->scale),
                    _mm256_set1_ps(65535.0f * call.factors->offset)};
    tonemap_rows<uint16_t, 8>(img, call.line, map);
}

} // namespace kernels_avx2
} // namespace img_pipe
