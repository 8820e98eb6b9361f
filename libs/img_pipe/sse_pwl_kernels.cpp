// Float-to-8-bit conversion of linearized sensor data, SSE set: 16 samples a
// step, the row's last block placed at its end (overlapping samples get the
// same values).
#include "img_pipe/simd_adjust_kernels.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

// max first, so a value that is not a number gives 0; then at most 255 and
// rounded to nearest, ties to even.
inline __m128i to_level(const float* p, __m128 k)
{
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(p), k);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f)));
}

inline __m128i block16(const uint8_t* src, __m128 k)
{
    const float* f = reinterpret_cast<const float*>(src);
    const __m128i lo = _mm_packs_epi32(to_level(f, k), to_level(f + 4, k));
    const __m128i hi = _mm_packs_epi32(to_level(f + 8, k), to_level(f + 12, k));
    return _mm_packus_epi16(lo, hi);
}

} // namespace

namespace kernels_sse {

void pwl_float_to_8bit(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p)
{
    if (p == nullptr || get_pwl_to_8bit_kernel(key_of(dst), key_of(src)) == nullptr || src.planes[0].data == nullptr ||
        dst.planes[0].data == nullptr)
        return;
    const __m128 k = _mm_set1_ps(pwl_output_factor(p->pwl_level));
    const int64_t w = src.width, last = w - 16;
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.planes[0].data + y * src.planes[0].pitch;
        uint8_t* d = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x0 = 0;; x0 += 16) {
            if (x0 > last)
                x0 = last;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x0), block16(s + 4 * x0, k));
            if (x0 == last)
                break;
        }
    }
}

} // namespace kernels_sse
} // namespace img_pipe
