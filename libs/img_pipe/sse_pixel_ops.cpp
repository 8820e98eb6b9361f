// Pixel fix (gains by 2x4 cell position and local level, 4 samples a step)
// and 2x2 smoothing (16 columns a step with byte means equal to the portable
// kernel's rounded quarter sums) for the SSE set.
#include "img_pipe/simd_pixel_ops.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/simd_byte_means.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Works in place on 4x4 blocks. Each block takes one level from the grid, and that level selects
// eight gains, two for each of the four rows. Width and height must be multiples of 4, because
// every step reads and writes four whole samples; pixelfix checks this before calling.
template <bool Sixteen>
void apply_gains(const img::img_descriptor& img, const pixelfix_stats& stats)
{
    const __m128 top = _mm_set1_ps(Sixteen ? 65535.0f : 255.0f);
    for (int64_t y = 0; y < img.height; y += 4)
        for (int64_t x = 0; x < img.width; x += 4) {
            // A grid cell spans 4 columns and 8 rows, so two blocks stacked vertically share a
            // level: x = 20, y = 12 reads row 1, column 5. The clamp keeps the index into the
            // gains within 0 to 255.
            const int32_t level = std::clamp(stats.grid[(y >> 3) * stats.grid_stride + (x >> 2)], 0, 255);
            const float* g = stats.gains[level];
            for (int64_t r = 0; r < 4; ++r) {
                uint8_t* p = img.planes[0].data + (y + r) * img.planes[0].pitch + x * (Sixteen ? 2 : 1);
                // Gains repeat every two columns: row r = 3 uses g[6], g[7], g[6], g[7].
                const __m128 gain = _mm_setr_ps(g[2 * r], g[2 * r + 1], g[2 * r], g[2 * r + 1]);
                __m128i in;
                if constexpr (Sixteen)
                    in = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
                else {
                    // Exactly four bytes are read, so the last block does not reach past the row's
                    // end.
                    int32_t four;
                    std::memcpy(&four, p, 4);
                    in = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(four));
                }
                // max first: a gain that is not a number gives 0.
                const __m128 v = _mm_min_ps(_mm_max_ps(_mm_mul_ps(gain, _mm_cvtepi32_ps(in)), _mm_setzero_ps()), top);
                // Rounds to nearest with ties to even under the default rounding mode, so 2.5
                // becomes 2.
                const __m128i out = _mm_cvtps_epi32(v);
                if constexpr (Sixteen) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(out, out));
                } else {
                    const __m128i w = _mm_packus_epi32(out, out);
                    const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
                    std::memcpy(p, &four, 4);
                }
            }
        }
}

} // namespace

namespace kernels_sse {

// Gathers the statistics before any sample changes, since the gains are applied in place.
// Unsuitable input returns silently, and a format other than the two tested leaves the pixels
// untouched.
void pixelfix(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || p->scratch == nullptr || img.width <= 0 || img.height <= 0 || img.width % 4 != 0 ||
        img.height % 4 != 0 || img.planes[0].data == nullptr)
        return;
    const int64_t needed = pixelfix_scratch_size(img.width, img.height);
    // Zero needs its own test, because any scratch size would pass the comparison with it.
    if (needed <= 0 || p->scratch_size < static_cast<uint64_t>(needed))
        return;
    auto& stats = *static_cast<pixelfix_stats*>(p->scratch);
    pixelfix_stats::reset(stats, key_of(img));
    const bool y16 = img.fourcc == make_fourcc("Y16 ");
    const bool y8 = img.fourcc == make_fourcc("Y800");
    if (y16)
        pixelfix_stats::accumulate_y16(stats, img);
    else if (y8)
        pixelfix_stats::accumulate_y8(stats, img);
    pixelfix_stats::finish(stats);
    if (y16)
        apply_gains<true>(img, stats);
    else if (y8)
        apply_gains<false>(img, stats);
}

// Replaces each sample by the rounded mean of itself and its right, lower and lower-right
// neighbours. Rows run downwards, so the row below is still unsmoothed when read. The last row and
// last column keep their values.
void smooth_2x2_y8(img::img_descriptor& img, const op_params* p)
{
    if (img.planes[0].data == nullptr || img.width <= 0)
        return;
    if (img.width < 32) {
        kernels_generic::smooth_2x2_y8(img, p);
        return;
    }
    if (img.height < 2)
        return;
    const int64_t w = img.width;
    // Columns below m go through vectors, the rest through the scalar loop. For w = 33, m is 24:
    // one block of 16, one of 8, then columns 24 to 31 singly. As m is at most w - 9, loads
    // shifted by one column stay inside the row.
    const int64_t m = w == 32 ? 8 : 16 * ((w - 32 + 15) / 16) + 8;
    for (int64_t i = 0; i + 1 < img.height; ++i) {
        uint8_t* a = img.planes[0].data + i * img.planes[0].pitch;
        const uint8_t* c = a + img.planes[0].pitch;
        int64_t x = 0;
        // Each block reads its own columns and the next one before writing,
        // and the next column is written only by a later block.
        for (; x + 16 <= m; x += 16) {
            const byte_half_sum_128 ac = half_sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x)));
            const byte_half_sum_128 bd = half_sum(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x + 1)),
                                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + x + 1)));
            // The result must equal (sum + 2) >> 2. Averaging rounded averages would not do: 1, 0,
            // 0, 0 would give 1 instead of 0.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(a + x), rounded_mean_of_sums(ac, bd));
        }
        if (x < m) { // the final 8 columns
            const byte_half_sum_128 ac = half_sum(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x)));
            const byte_half_sum_128 bd = half_sum(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x + 1)),
                                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + x + 1)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + x), rounded_mean_of_sums(ac, bd));
            x += 8;
        }
        for (; x <= w - 2; ++x)
            a[x] = static_cast<uint8_t>((a[x] + a[x + 1] + c[x] + c[x + 1] + 2) >> 2);
    }
}

} // namespace kernels_sse
} // namespace img_pipe
