// The matrix demosaic of the SSE set: 8 pixels a block in two 4-lane single
// precision vectors per channel. The set runs on processors without fused
// multiply-add, so each fused step is done in double precision: the product
// of two single-precision values is exact there and the sum is rounded once
// more to single.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

// 8 pixels of one neighbourhood term, as exact 32-bit sums.
struct terms8 {
    __m128i lo, hi;
};

inline terms8 operator+(terms8 a, terms8 b)
{
    return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)};
}

inline terms8 load16(const uint8_t* row, int64_t x)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
    return {_mm_cvtepu16_epi32(v), _mm_cvtepu16_epi32(_mm_srli_si128(v, 8))};
}

inline terms8 load8(const uint8_t* row, int64_t x)
{
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x));
    return {_mm_cvtepu8_epi32(v), _mm_cvtepu8_epi32(_mm_srli_si128(v, 4))};
}

// fma(a, b, c) with one rounding to single precision (see the file comment).
inline __m128 fused(__m128 a, __m128 b, __m128 c)
{
    const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b)), _mm_cvtps_pd(c));
    const __m128 ah = _mm_movehl_ps(a, a), bh = _mm_movehl_ps(b, b), ch = _mm_movehl_ps(c, c);
    const __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(ah), _mm_cvtps_pd(bh)), _mm_cvtps_pd(ch));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}

struct half_terms {
    __m128 c, h1, h2, v1, d, v2;
};

// Saturates to 0 .. max (a value that is not a number gives 0), then rounds
// to nearest, ties to even (the default rounding mode).
inline __m128i to_words(__m128 lo, __m128 hi, float max)
{
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(max);
    const __m128i a = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(lo, zero), top));
    const __m128i b = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(hi, zero), top));
    return _mm_packus_epi32(a, b);
}

template <typename Sample>
struct sse_eval {
    static constexpr int32_t max_value = sizeof(Sample) == 2 ? 65535 : 255;
    static constexpr int64_t block_pixels = 8;

    static terms8 load(const uint8_t* row, int64_t x)
    {
        if constexpr (sizeof(Sample) == 2)
            return load16(row, x);
        else
            return load8(row, x);
    }

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0, const parity_weights& w)
    {
        const terms8 c = load(rows[2], x0);
        const terms8 h1 = load(rows[2], x0 - 1) + load(rows[2], x0 + 1);
        const terms8 h2 = load(rows[2], x0 - 2) + load(rows[2], x0 + 2);
        const terms8 v1 = load(rows[1], x0) + load(rows[3], x0);
        const terms8 d = load(rows[1], x0 - 1) + load(rows[1], x0 + 1) + load(rows[3], x0 - 1) + load(rows[3], x0 + 1);
        const terms8 v2 = load(rows[0], x0) + load(rows[4], x0);
        const half_terms lo{_mm_cvtepi32_ps(c.lo),  _mm_cvtepi32_ps(h1.lo), _mm_cvtepi32_ps(h2.lo),
                            _mm_cvtepi32_ps(v1.lo), _mm_cvtepi32_ps(d.lo),  _mm_cvtepi32_ps(v2.lo)};
        const half_terms hi{_mm_cvtepi32_ps(c.hi),  _mm_cvtepi32_ps(h1.hi), _mm_cvtepi32_ps(h2.hi),
                            _mm_cvtepi32_ps(v1.hi), _mm_cvtepi32_ps(d.hi),  _mm_cvtepi32_ps(v2.hi)};
        channel_words out;
        for (int k = 0; k < 3; ++k)
            out.c[k] = to_words(channel(lo, w, k, 0), channel(hi, w, k, 4), static_cast<float>(max_value));
        return {out};
    }

    [[gnu::always_inline]] static __m128 channel(const half_terms& t, const parity_weights& w, int k, int lane)
    {
        const __m128 w0 = _mm_load_ps(&w.v[6 * k][lane]), w1 = _mm_load_ps(&w.v[6 * k + 1][lane]),
                     w2 = _mm_load_ps(&w.v[6 * k + 2][lane]), w3 = _mm_load_ps(&w.v[6 * k + 3][lane]),
                     w4 = _mm_load_ps(&w.v[6 * k + 4][lane]), w5 = _mm_load_ps(&w.v[6 * k + 5][lane]),
                     o = _mm_load_ps(&w.v[18 + k][lane]);
        if constexpr (sizeof(Sample) == 2)
            // fma(D, w4, fma(C, w0, o)) + (fma(H1, w1, V2*w5) + fma(H2, w2, V1*w3))
            return _mm_add_ps(fused(t.d, w4, fused(t.c, w0, o)),
                              _mm_add_ps(fused(t.h1, w1, _mm_mul_ps(t.v2, w5)), fused(t.h2, w2, _mm_mul_ps(t.v1, w3))));
        else
            // fma(D, w4, fma(V2, w5, o)) + (fma(H1, w1, V1*w3) + fma(C, w0, H2*w2))
            return _mm_add_ps(fused(t.d, w4, fused(t.v2, w5, o)),
                              _mm_add_ps(fused(t.h1, w1, _mm_mul_ps(t.v1, w3)), fused(t.c, w0, _mm_mul_ps(t.h2, w2))));
    }
};

using eval16 = sse_eval<uint16_t>;
using eval8 = sse_eval<uint8_t>;

} // namespace

namespace kernels_sse {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YUGp"))
        run_matrix<eval16, matrix_out::yugp>(dst, src, p, 16);
    else if (dst.fourcc == make_fourcc("RGB6"))
        run_matrix<eval16, matrix_out::rgb6>(dst, src, p, 16);
    else
        run_matrix<eval16, matrix_out::y16>(dst, src, p, 16);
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

void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_params& p)
{
    run_matrix_i420<eval8>(dst, src, p, 36);
}

} // namespace kernels_sse
} // namespace img_pipe
