// Float-to-8-bit conversion of linearized sensor data, AVX2 set: 32 samples
// a step, the packed bytes put back into sample order; the row's last block
// placed at its end.
#include "img_pipe/simd_adjust_kernels.h"

#include <immintrin.h>

namespace img_pipe {
namespace {

// max first, so a value that is not a number gives 0; then at most 255 and
// rounded to nearest, ties to even.
inline __m256i to_level(const float* p, __m256 k)
{
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(p), k);
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f)));
}

inline __m256i block32(const uint8_t* src, __m256 k)
{
    const float* f = reinterpret_cast<const float*>(src);
    // The packs work within 128-bit halves: dwords end up in the order
    // 0 2 4 6 1 3 5 7 of the four-sample groups, which the permute undoes.
    const __m256i lo = _mm256_packs_epi32(to_level(f, k), to_level(f + 8, k));
    const __m256i hi = _mm256_packs_epi32(to_level(f + 16, k), to_level(f + 24, k));
    return _mm256_permutevar8x32_epi32(_mm256_packus_epi16(lo, hi), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

} // namespace

namespace kernels_avx2 {

void pwl_float_to_8bit(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p)
{
    if (p == nullptr || get_pwl_to_8bit_kernel(key_of(dst), key_of(src)) == nullptr || src.planes[0].data == nullptr ||
        dst.planes[0].data == nullptr)
        return;
    const __m256 k = _mm256_set1_ps(pwl_output_factor(p->pwl_level));
    const int64_t w = src.width, last = w - 32;
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* s = src.planes[0].data + y * src.planes[0].pitch;
        uint8_t* d = dst.planes[0].data + y * dst.planes[0].pitch;
        for (int64_t x0 = 0;; x0 += 32) {
            if (x0 > last)
                x0 = last;
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x0), block32(s + 4 * x0, k));
            if (x0 == last)
                break;
        }
    }
}

} // namespace kernels_avx2
} // namespace img_pipe
