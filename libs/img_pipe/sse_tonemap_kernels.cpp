// Tone mapping of 16-bit and float Bayer images in place, SSE set: 4 samples
// a register, the reciprocal as the processor's estimate refined by one
// Newton step.
#include "img_pipe/simd_tonemap_kernels.h"

#include "img_pipe/simd_tonemap_rows.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

// 2r - r*(r*a) with r the estimate of 1/a.
inline __m128 reciprocal(__m128 a)
{
    const __m128 r = _mm_rcp_ps(a);
    return _mm_sub_ps(_mm_add_ps(r, r), _mm_mul_ps(r, _mm_mul_ps(r, a)));
}

inline __m128i partner_lanes(__m128i right, __m128i here, bool right_on_even)
{
    // 32-bit lanes: take right on even lanes (words 0-1, 4-5) or on odd ones.
    return right_on_even ? _mm_blend_epi16(right, here, 0xCC) : _mm_blend_epi16(right, here, 0x33);
}

inline __m128 partner_lanes(__m128 right, __m128 here, bool right_on_even)
{
    return right_on_even ? _mm_blend_ps(right, here, 0xA) : _mm_blend_ps(right, here, 0x5);
}

inline __m128i load4_u16(const uint16_t* p)
{
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

struct map16 {
    const float* lut; // 65535 * T
    __m128 gain, offset;

    // Four samples at lane offset i of the block.
    __m128i four(const uint16_t* cur, const uint16_t* next, const uint16_t* right, const uint16_t* here,
                 bool right_on_even) const
    {
        const __m128i x = load4_u16(cur);
        const __m128i s3 = _mm_add_epi32(_mm_add_epi32(x, load4_u16(next)),
                                         partner_lanes(load4_u16(right), load4_u16(here), right_on_even));
        // floor(s3 * 2730 / 8192), unsigned: s3 * 2730 < 2^30.
        const __m128i index = _mm_srli_epi32(_mm_mullo_epi32(s3, _mm_set1_epi32(2730)), 13);
        alignas(16) int32_t idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), index);
        const __m128 t = _mm_setr_ps(lut[idx[0]], lut[idx[1]], lut[idx[2]], lut[idx[3]]);
        const __m128 xf = _mm_cvtepi32_ps(x);
        const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, xf), reciprocal(_mm_add_ps(t, xf))), offset);
        // Not above 0 (NaN included) gives 0; then nearest, ties to even.
        const __m128 positive = _mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps()));
        return _mm_cvtps_epi32(_mm_min_ps(positive, _mm_set1_ps(65535.0f)));
    }

    void operator()(uint16_t* out, const uint16_t* cur, const uint16_t* next, const uint16_t* right,
                    const uint16_t* here, bool right_on_even) const
    {
        const __m128i lo = four(cur, next, right, here, right_on_even);
        const __m128i hi = four(cur + 4, next + 4, right + 4, here + 4, right_on_even);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(lo, hi));
    }
};

struct map_float {
    const float* lut; // T
    __m128 gain, offset;

    void operator()(float* out, const float* cur, const float* next, const float* right, const float* here,
                    bool right_on_even) const
    {
        const __m128 x = _mm_loadu_ps(cur);
        const __m128 s3 = _mm_add_ps(_mm_add_ps(x, _mm_loadu_ps(next)),
                                     partner_lanes(_mm_loadu_ps(right), _mm_loadu_ps(here), right_on_even));
        // Samples are meant to lie in 0..1, but they come from the camera:
        // the level is clamped to the table (a NaN to 0) before the lookup.
        const __m128 level = _mm_min_ps(_mm_max_ps(_mm_mul_ps(s3, _mm_set1_ps(21845.0f)), _mm_setzero_ps()),
                                        _mm_set1_ps(65535.0f));
        alignas(16) int32_t idx[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(idx), _mm_cvtps_epi32(level));
        const __m128 t = _mm_setr_ps(lut[idx[0]], lut[idx[1]], lut[idx[2]], lut[idx[3]]);
        // 1 first: a sample that is not a number stays one here and becomes 0
        // below, never full scale.
        const __m128 v = _mm_min_ps(_mm_set1_ps(1.0f),
                                    _mm_add_ps(_mm_mul_ps(_mm_mul_ps(gain, x), reciprocal(_mm_add_ps(t, x))), offset));
        _mm_storeu_ps(out, _mm_and_ps(v, _mm_cmpgt_ps(v, _mm_setzero_ps())));
    }
};

} // namespace

namespace kernels_sse {

void tonemap_bayer16(img::img_descriptor& img, const op_params* p)
{
    if (get_tonemap_kernel(key_of(img)) != &tonemap_bayer16)
        return;
    const tonemap_call call = tonemap_call_of(img, p, 2);
    if (call.factors == nullptr)
        return;
    const float* lut = tonemap_lut_cache::get_float_lut(*call.cache, *call.factors);
    const map16 map{lut, _mm_set1_ps(65535.0f * call.factors->scale), _mm_set1_ps(65535.0f * call.factors->offset)};
    tonemap_rows<uint16_t, 8>(img, call.line, map);
}

void tonemap_bayer_float(img::img_descriptor& img, const op_params* p)
{
    if (get_tonemap_kernel(key_of(img)) != &tonemap_bayer_float)
        return;
    const tonemap_call call = tonemap_call_of(img, p, 4);
    if (call.factors == nullptr)
        return;
    tonemap_lut_cache::update_params(*call.cache, *call.factors);
    const map_float map{call.cache->sigma, _mm_set1_ps(call.factors->scale), _mm_set1_ps(call.factors->offset)};
    tonemap_rows<float, 4>(img, call.line, map);
}

} // namespace kernels_sse
} // namespace img_pipe
