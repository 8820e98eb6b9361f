// The matrix demosaic of the SSE set: 8 pixels a block, split into their 4
// even and 4 odd columns. The set runs on processors without fused
// multiply-add, so each fused step is done in double precision: the product
// of two single-precision values is exact there and the sum is rounded once
// more to single. The terms and weights enter double precision directly
// (both are exact there) and each vector of two doubles holds one phase.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

// 8 samples from column x as unsigned 16-bit lanes.
inline __m128i load_columns16(const uint8_t* row, int64_t x)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
}

inline __m128i load_columns8(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
}

// A 32-bit lane holds an even column and the following odd one.
inline __m128i even_columns(__m128i v)
{
    return _mm_blend_epi16(v, _mm_setzero_si128(), 0xAA);
}

inline __m128i odd_columns(__m128i v)
{
    return _mm_srli_epi32(v, 16);
}

// One term of 4 columns of one parity, as two halves of two doubles.
struct term_pair {
    __m128d lo, hi;
};

inline term_pair to_doubles(__m128i v)
{
    return {_mm_cvtepi32_pd(v), _mm_cvtepi32_pd(_mm_unpackhi_epi64(v, v))};
}

struct terms {
    term_pair c, h1, h2, v1, d, v2;
};

// The six terms of the even columns x0 + 2i (odd = false) or of the odd
// columns x0 + 2i + 1 from the row loads at x0 - 2, x0 and x0 + 2.
template <typename Load>
inline terms parity_terms(const uint8_t* const rows[5], int64_t x0, bool odd, Load load)
{
    const auto same = [odd](__m128i v) { return odd ? odd_columns(v) : even_columns(v); };
    const auto other = [odd](__m128i v) { return odd ? even_columns(v) : odd_columns(v); };
    const auto pair = [&](const uint8_t* a, const uint8_t* b, int64_t x, bool own) {
        return own ? _mm_add_epi32(same(load(a, x)), same(load(b, x)))
                   : _mm_add_epi32(other(load(a, x)), other(load(b, x)));
    };
    const __m128i left = load(rows[2], x0 - 2), centre = load(rows[2], x0), right = load(rows[2], x0 + 2);
    // Horizontal neighbours of even columns are the odd columns before and
    // after them (loads at x0 - 2 and x0), of odd ones the even columns
    // after them and one further on (loads at x0 and x0 + 2).
    const __m128i h1 = odd ? _mm_add_epi32(even_columns(centre), even_columns(right))
                           : _mm_add_epi32(odd_columns(left), odd_columns(centre));
    const __m128i d = odd ? _mm_add_epi32(pair(rows[1], rows[3], x0, false), pair(rows[1], rows[3], x0 + 2, false))
                          : _mm_add_epi32(pair(rows[1], rows[3], x0 - 2, false), pair(rows[1], rows[3], x0, false));
    return {to_doubles(same(centre)),
            to_doubles(h1),
            to_doubles(_mm_add_epi32(same(left), same(right))),
            to_doubles(pair(rows[1], rows[3], x0, true)),
            to_doubles(d),
            to_doubles(pair(rows[0], rows[4], x0, true))};
}

// fma(a, b, c) with one rounding to single precision (see the file comment).
inline __m128 fused(__m128d a, __m128d b, __m128d c)
{
    return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(a, b), c));
}

inline __m128d widened(__m128 single2)
{
    return _mm_cvtps_pd(single2);
}

// A single-precision product, back in double precision.
inline __m128d product(__m128d a, __m128d b)
{
    return widened(_mm_cvtpd_ps(_mm_mul_pd(a, b)));
}

// Joins the low two singles of a and of b.
inline __m128 joined(__m128 a, __m128 b)
{
    return _mm_movelh_ps(a, b);
}

// Saturates to 0 .. max (a value that is not a number gives 0), then rounds
// to nearest, ties to even (the default rounding mode).
inline __m128i to_ints(__m128 v, float max)
{
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(max)));
}

template <typename Sample>
struct sse_eval {
    static constexpr int32_t max_value = sizeof(Sample) == 2 ? 65535 : 255;
    static constexpr int64_t block_pixels = 8;

    static __m128i load(const uint8_t* row, int64_t x)
    {
        if constexpr (sizeof(Sample) == 2)
            return load_columns16(row, x);
        else
            return load_columns8(row, x);
    }

    // The three partial sums of channel k for two columns of one parity
    // (one half of the term pairs), as singles in the low two lanes.
    struct partials {
        __m128 f1, f2, f3;
    };

    [[gnu::always_inline]] static partials half(const terms& t, __m128d term_pair::*h, const double (&w)[21][2],
                                                int k)
    {
        const auto wt = [&](int e) { return _mm_load_pd(w[e]); };
        const __m128d C = t.c.*h, H1 = t.h1.*h, H2 = t.h2.*h, V1 = t.v1.*h, D = t.d.*h, V2 = t.v2.*h;
        if constexpr (sizeof(Sample) == 2)
            // fma(D, w4, fma(C, w0, o)) + (fma(H1, w1, V2*w5) + fma(H2, w2, V1*w3))
            return {fused(D, wt(6 * k + 4), widened(fused(C, wt(6 * k), wt(18 + k)))),
                    fused(H1, wt(6 * k + 1), product(V2, wt(6 * k + 5))),
                    fused(H2, wt(6 * k + 2), product(V1, wt(6 * k + 3)))};
        else
            // fma(D, w4, fma(V2, w5, o)) + (fma(H1, w1, V1*w3) + fma(C, w0, H2*w2))
            return {fused(D, wt(6 * k + 4), widened(fused(V2, wt(6 * k + 5), wt(18 + k)))),
                    fused(H1, wt(6 * k + 1), product(V1, wt(6 * k + 3))),
                    fused(C, wt(6 * k), product(H2, wt(6 * k + 2)))};
    }

    // Channel k of the 4 columns of one parity, as integers; the last two
    // additions are single precision.
    [[gnu::always_inline]] static __m128i channel(const terms& t, const double (&w)[21][2], int k)
    {
        const partials lo = half(t, &term_pair::lo, w, k), hi = half(t, &term_pair::hi, w, k);
        const __m128 v = _mm_add_ps(joined(lo.f1, hi.f1), _mm_add_ps(joined(lo.f2, hi.f2), joined(lo.f3, hi.f3)));
        return to_ints(v, static_cast<float>(max_value));
    }

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w)
    {
        const auto row_load = [](const uint8_t* row, int64_t x) { return load(row, x); };
        const terms te = parity_terms(rows, x0, false, row_load);
        const terms to = parity_terms(rows, x0, true, row_load);
        // Word order after the pack: even 0-3, odd 0-3; interleaved back
        // into column order.
        const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        channel_words out;
        for (int k = 0; k < 3; ++k)
            out.c[k] = _mm_shuffle_epi8(
                _mm_packus_epi32(channel(te, w.split_double[0], k), channel(to, w.split_double[1], k)), order);
        return {out};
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
