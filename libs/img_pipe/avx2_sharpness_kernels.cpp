// The 16-bit sharpen/denoise kernel of the AVX2 set: 8 samples a block in
// single precision, each product and sum rounded by itself in the portable
// kernel's order (no fused multiply-add), so it gives the portable samples.
// (The 8-bit formats are served by the SSE set.)
#include "img_pipe/simd_sharpness_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/simd_sharpness_rows.h"
#include "img_pipe/simd_sharpness_window.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// 16-bit samples as 32-bit lanes, 8 samples a block. Each 128-bit half of
// the load from x0 + 2 continues the same half of the load from x0 - 2, so
// one in-lane byte shift forms any run of 8 in between.
struct word_lanes {
    using vector = __m256i;
    static vector load(const uint8_t* row, int64_t x)
    {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)));
    }
    static vector add(vector a, vector b) { return _mm256_add_epi32(a, b); }
    static vector sub(vector a, vector b) { return _mm256_sub_epi32(a, b); }
    template <int k>
    static vector shifted(vector from_left, vector from_right)
    {
        return _mm256_alignr_epi8(from_right, from_left, 4 * k);
    }
};

// max first so that a value that is not a number becomes lo.
inline __m256 clamp_ps(__m256 v, float lo, float hi)
{
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(lo)), _mm256_set1_ps(hi));
}

inline void store_words(uint8_t* p, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

struct filter16_coefficients {
    bool denoise, sharpen;
    __m256 a, a_plus_b, s, k;
};

inline __m256i filter_block16(const uint8_t* const rows[5], int64_t x0, const filter16_coefficients& k)
{
    const window_measures<word_lanes> m = window_at<word_lanes>(rows, x0);
    const __m256i sum = m.sum, gx = m.gx, gy = m.gy;
    const __m256i edge = _mm256_min_epi32(
        _mm256_slli_epi32(_mm256_add_epi32(_mm256_abs_epi32(gx), _mm256_abs_epi32(gy)), 1), _mm256_set1_epi32(65535));
    const __m256 j = _mm256_mul_ps(_mm256_cvtepi32_ps(edge), _mm256_set1_ps(1.0f / 65535.0f));
    const __m256 s = _mm256_cvtepi32_ps(sum);
    __m256 v = _mm256_cvtepi32_ps(m.centre);
    if (k.denoise) {
        const __m256 l = clamp_ps(_mm256_sub_ps(k.a_plus_b, _mm256_mul_ps(k.a, j)), 0.0f, 1.0f);
        v = _mm256_add_ps(v, _mm256_mul_ps(l, _mm256_sub_ps(_mm256_mul_ps(s, _mm256_set1_ps(0.04f)), v)));
    }
    if (k.sharpen) {
        const __m256 h = clamp_ps(_mm256_sub_ps(_mm256_mul_ps(k.s, v), _mm256_mul_ps(k.k, s)), 0.0f, 65535.0f);
        v = _mm256_add_ps(v, _mm256_mul_ps(j, _mm256_sub_ps(h, v)));
    }
    return _mm256_cvttps_epi32(clamp_ps(v, 0.0f, 65535.0f));
}

// floor(s / 25) of window sums, as the SSE set computes it.
void chroma_mean16(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags)
{
    filter_plane_rows(dst, src, w, h, flags, 2, 8, [](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
        const __m256 s = _mm256_cvtepi32_ps(window_sum<word_lanes>(rows, x0));
        store_words(out + 2 * x0, _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(s, _mm256_set1_ps(0.5f)),
                                                                     _mm256_set1_ps(0.04f))));
    });
}

} // namespace

namespace kernels_avx2 {

void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p)
{
    if (!sharpness_pair_usable(dst, src, make_fourcc("Y16 "), make_fourcc("YUGp"), 16))
        return;
    const sharpness_levels levels = clamped_sharpness_levels(p);
    const sharpness_float c = sharpness_coefficients_float(levels.denoise, levels.sharpness);
    const filter16_coefficients k{levels.denoise != 0,        levels.sharpness != 0,     _mm256_set1_ps(c.denoise.a),
                                  _mm256_set1_ps(c.denoise.a + c.denoise.b), _mm256_set1_ps(c.sharpen.s), _mm256_set1_ps(c.sharpen.k)};
    const int64_t w = src.width, h = src.height;
    const uint32_t flags = src.stripe_flags;
    if (k.denoise || k.sharpen)
        filter_plane_rows(dst.planes[0], src.planes[0], w, h, flags, 2, 8,
                          [&k](uint8_t* out, const uint8_t* const rows[5], int64_t x0) {
                              store_words(out + 2 * x0, filter_block16(rows, x0, k));
                          });
    else
        copy_plane_rows(dst.planes[0], src.planes[0], w, h, 2);
    if (src.fourcc != make_fourcc("YUGp"))
        return;
    for (int plane = 1; plane <= 2; ++plane) {
        if (k.denoise)
            chroma_mean16(dst.planes[plane], src.planes[plane], w, h, flags);
        else
            copy_plane_rows(dst.planes[plane], src.planes[plane], w, h, 2);
    }
}

} // namespace kernels_avx2
} // namespace img_pipe
