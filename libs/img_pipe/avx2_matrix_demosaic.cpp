// The matrix demosaic of the AVX2 set: 8 pixels a block in one 8-lane single
// precision vector per channel, with fused multiply-add. The 8-bit kernel
// forms each vertical pair as twice the rounded-up byte average.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

inline __m256i load16(const uint8_t* row, int64_t x)
{
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)));
}

inline __m128i bytes8(const uint8_t* row, int64_t x)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
}

inline __m256i load8(const uint8_t* row, int64_t x)
{
    return _mm256_cvtepu8_epi32(bytes8(row, x));
}

// 2 * floor((a + b + 1) / 2) of the samples of rows a and b at column x.
inline __m256i rounded_pair8(const uint8_t* a, const uint8_t* b, int64_t x)
{
    return _mm256_slli_epi32(_mm256_cvtepu8_epi32(_mm_avg_epu8(bytes8(a, x), bytes8(b, x))), 1);
}

struct terms {
    __m256 c, h1, h2, v1, d, v2;
};

inline __m256 to_float(__m256i v)
{
    return _mm256_cvtepi32_ps(v);
}

// Saturates to 0 .. max (a value that is not a number gives 0), then rounds
// to nearest, ties to even (the default rounding mode).
inline __m128i to_words(__m256 v, float max)
{
    const __m256i i = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(max)));
    return _mm_packus_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
}

template <typename Sample>
struct avx2_eval {
    static constexpr int32_t max_value = sizeof(Sample) == 2 ? 65535 : 255;
    static constexpr int64_t block_pixels = 8;

    static terms load_terms(const uint8_t* const rows[5], int64_t x0)
    {
        if constexpr (sizeof(Sample) == 2) {
            return {to_float(load16(rows[2], x0)),
                    to_float(_mm256_add_epi32(load16(rows[2], x0 - 1), load16(rows[2], x0 + 1))),
                    to_float(_mm256_add_epi32(load16(rows[2], x0 - 2), load16(rows[2], x0 + 2))),
                    to_float(_mm256_add_epi32(load16(rows[1], x0), load16(rows[3], x0))),
                    to_float(_mm256_add_epi32(_mm256_add_epi32(load16(rows[1], x0 - 1), load16(rows[1], x0 + 1)),
                                              _mm256_add_epi32(load16(rows[3], x0 - 1), load16(rows[3], x0 + 1)))),
                    to_float(_mm256_add_epi32(load16(rows[0], x0), load16(rows[4], x0)))};
        } else {
            return {to_float(load8(rows[2], x0)),
                    to_float(_mm256_add_epi32(load8(rows[2], x0 - 1), load8(rows[2], x0 + 1))),
                    to_float(_mm256_add_epi32(load8(rows[2], x0 - 2), load8(rows[2], x0 + 2))),
                    to_float(rounded_pair8(rows[1], rows[3], x0)),
                    to_float(_mm256_add_epi32(rounded_pair8(rows[1], rows[3], x0 - 1),
                                              rounded_pair8(rows[1], rows[3], x0 + 1))),
                    to_float(rounded_pair8(rows[0], rows[4], x0))};
        }
    }

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w)
    {
        const terms t = load_terms(rows, x0);
        channel_words out;
        for (int k = 0; k < 3; ++k) {
            const __m256 w0 = _mm256_load_ps(w.v[6 * k]), w1 = _mm256_load_ps(w.v[6 * k + 1]),
                         w2 = _mm256_load_ps(w.v[6 * k + 2]), w3 = _mm256_load_ps(w.v[6 * k + 3]),
                         w4 = _mm256_load_ps(w.v[6 * k + 4]), w5 = _mm256_load_ps(w.v[6 * k + 5]),
                         o = _mm256_load_ps(w.v[18 + k]);
            __m256 v;
            if constexpr (sizeof(Sample) == 2)
                // fma(V2, w5, fma(H2, w2, o)) + (fma(V1, w3, C*w0) + fma(D, w4, H1*w1))
                v = _mm256_add_ps(_mm256_fmadd_ps(t.v2, w5, _mm256_fmadd_ps(t.h2, w2, o)),
                                  _mm256_add_ps(_mm256_fmadd_ps(t.v1, w3, _mm256_mul_ps(t.c, w0)),
                                                _mm256_fmadd_ps(t.d, w4, _mm256_mul_ps(t.h1, w1))));
            else
                // fma(V2, w5, H2*w2) + (fma(D, w4, H1*w1) + fma(V1, w3, fma(C, w0, o)))
                v = _mm256_add_ps(_mm256_fmadd_ps(t.v2, w5, _mm256_mul_ps(t.h2, w2)),
                                  _mm256_add_ps(_mm256_fmadd_ps(t.d, w4, _mm256_mul_ps(t.h1, w1)),
                                                _mm256_fmadd_ps(t.v1, w3, _mm256_fmadd_ps(t.c, w0, o))));
            out.c[k] = to_words(v, static_cast<float>(max_value));
        }
        return {out};
    }
};

using eval16 = avx2_eval<uint16_t>;
using eval8 = avx2_eval<uint8_t>;

} // namespace

namespace kernels_avx2 {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YUGp"))
        run_matrix<eval16, matrix_out::yugp>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("RGB6"))
        run_matrix<eval16, matrix_out::rgb6>(dst, src, p, 32);
    else
        run_matrix<eval16, matrix_out::y16>(dst, src, p, 32);
}

void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YU8p"))
        run_matrix<eval8, matrix_out::yu8p>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("BGR4"))
        run_matrix<eval8, matrix_out::bgr4>(dst, src, p, 32);
    else
        run_matrix<eval8, matrix_out::bgr3>(dst, src, p, 32);
}

} // namespace kernels_avx2
} // namespace img_pipe
