// YU8p to 8-bit Bayer, AVX2 set: 32 pixels a block (two 16-pixel halves in
// 16-bit lanes), the same equation and results as the SSE kernel.
#include "img_pipe/simd_bayer_sampling_kernels.h"

#include "img_pipe/simd_bayer_sites.h"
#include "img_pipe/simd_bgr_layouts.h"
#include "img_pipe/simd_yuv8_equation.h"

#include <immintrin.h>

#include <cstdint>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// 16 pixels at x of one row: the site's component per lane, as bytes.
inline __m128i sites16(const uint8_t* y, const uint8_t* u, const uint8_t* v, const int (&component)[2])
{
    __m256i c[3];
    yuv8_lanes(_mm256_cvtepu8_epi16(load_vector(y)), _mm256_cvtepu8_epi16(load_vector(u)),
               _mm256_cvtepu8_epi16(load_vector(v)), c[0], c[1], c[2]);
    const __m256i w = _mm256_blend_epi16(c[component[0]], c[component[1]], 0xAA);
    return _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
}

} // namespace

namespace kernels_avx2 {

void bayer8_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    bayer_sites sites{};
    if (src.fourcc != make_fourcc("YU8p") || !bayer_sites_of(dst.fourcc, sites) || dst.width != src.width ||
        dst.height != src.height || src.width < 32 || src.width % 2 != 0 || src.height < 1 ||
        dst.planes[0].data == nullptr || src.planes[0].data == nullptr || src.planes[1].data == nullptr ||
        src.planes[2].data == nullptr)
        return;
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* sy = src.planes[0].data + y * src.planes[0].pitch;
        const uint8_t* su = src.planes[1].data + y * src.planes[1].pitch;
        const uint8_t* sv = src.planes[2].data + y * src.planes[2].pitch;
        uint8_t* d = dst.planes[0].data + y * dst.planes[0].pitch;
        const int(&component)[2] = sites.at[y & 1];
        walk_row(src.width, 32, [&](int32_t x, bool) {
            store_vector(d + x, sites16(sy + x, su + x, sv + x, component));
            store_vector(d + x + 16, sites16(sy + x + 16, su + x + 16, sv + x + 16, component));
        });
    }
}

} // namespace kernels_avx2
} // namespace img_pipe
