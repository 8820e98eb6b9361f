// The matrix demosaic of the SSE set in the arithmetic every set shares
// (matrix_demosaic_fixed_point.h), 8 pixels a block. 8-bit sources in fixed
// point: 16-bit lanes, each product a signed word times a signed word, added
// in pairs into 32-bit sums by one multiply-add; the lanes alternate the
// row's two column phases, so the block needs no split into even and odd
// columns. 16-bit sources in single precision, 4 lanes.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

// 8 samples from column x as 16-bit lanes.
inline __m128i bytes_at(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
}

inline __m128i matrix_lanes(const int32_t (&v)[8])
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
}

// The interleaved pairs of pixels 0-3 (half 0) or 4-7 (half 1).
template <std::size_t N>
struct half_pairs {
    __m128i p[2][N];

    explicit half_pairs(const __m128i (&a)[N], const __m128i (&b)[N])
    {
        for (std::size_t i = 0; i < N; ++i) {
            p[0][i] = _mm_unpacklo_epi16(a[i], b[i]);
            p[1][i] = _mm_unpackhi_epi16(a[i], b[i]);
        }
    }
};

template <std::size_t N>
[[gnu::always_inline]] inline __m128i weighted_sum(const __m128i (&p)[N], const int32_t (&w)[N][8], __m128i start)
{
    __m128i sum = start;
    for (std::size_t i = 0; i < N; ++i)
        sum = _mm_add_epi32(sum, _mm_madd_epi16(p[i], matrix_lanes(w[i])));
    return sum;
}

// 8-bit sources: the sums C, H1, H2, V1, D, V2 fit words (at most 1020).
struct sse_eval8 {
    static constexpr int32_t max_value = 255;
    static constexpr int64_t block_pixels = 8;

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w, int32_t shift)
    {
        const __m128i c = bytes_at(rows[2], x0);
        const __m128i h1 = _mm_add_epi16(bytes_at(rows[2], x0 - 1), bytes_at(rows[2], x0 + 1));
        const __m128i h2 = _mm_add_epi16(bytes_at(rows[2], x0 - 2), bytes_at(rows[2], x0 + 2));
        const __m128i v1 = _mm_add_epi16(bytes_at(rows[1], x0), bytes_at(rows[3], x0));
        const __m128i d = _mm_add_epi16(_mm_add_epi16(bytes_at(rows[1], x0 - 1), bytes_at(rows[3], x0 - 1)),
                                        _mm_add_epi16(bytes_at(rows[1], x0 + 1), bytes_at(rows[3], x0 + 1)));
        const __m128i v2 = _mm_add_epi16(bytes_at(rows[0], x0), bytes_at(rows[4], x0));
        const half_pairs<3> hp({c, h2, d}, {h1, v1, v2});
        const __m128i count = _mm_cvtsi32_si128(shift);
        channel_words out;
        for (int k = 0; k < 3; ++k) {
            const __m128i offset = matrix_lanes(w.offset[k]);
            const __m128i lo = _mm_sra_epi32(weighted_sum(hp.p[0], w.pairs8[k], offset), count);
            const __m128i hi = _mm_sra_epi32(weighted_sum(hp.p[1], w.pairs8[k], offset), count);
            out.c[k] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(255));
        }
        return {out};
    }
};

// 16-bit sources in single precision, 8 pixels a block split into even and
// odd columns: a 32-bit lane of a row holds one even and the following odd
// sample, so a mask and a shift split them without any shuffle, every sum
// is a lane-wise add of exact integers, and the weights of each vector are
// those of one phase; a pack and a byte shuffle put the values of the even
// and odd columns back in column order.
struct sse_eval16 {
    static constexpr int32_t max_value = 65535;
    static constexpr int64_t block_pixels = 8;

    static __m128i load(const uint8_t* row, int64_t x)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
    }
    static __m128i even(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0xFFFF)); }
    static __m128i odd(__m128i v) { return _mm_srli_epi32(v, 16); }
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }

    // One channel in the order of matrix_weigh16, truncated: the weights'
    // limits keep the sums inside 32-bit integers, so the pack's saturation
    // afterwards gives matrix_sample16's value.
    [[gnu::always_inline]] static __m128i weigh(const __m128 (&t)[6], const float (&w)[7][8])
    {
        const __m128 a = _mm_add_ps(_mm_load_ps(w[6]), _mm_mul_ps(t[0], _mm_load_ps(w[0])));
        const __m128 b = _mm_add_ps(_mm_mul_ps(t[1], _mm_load_ps(w[1])), _mm_mul_ps(t[2], _mm_load_ps(w[2])));
        const __m128 c = _mm_add_ps(_mm_mul_ps(t[3], _mm_load_ps(w[3])), _mm_mul_ps(t[4], _mm_load_ps(w[4])));
        return _mm_cvttps_epi32(
            _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, _mm_mul_ps(t[5], _mm_load_ps(w[5])))));
    }

    // Even columns' and odd columns' values saturated to words and
    // interleaved into column order.
    static __m128i columns_in_order(__m128i even_values, __m128i odd_values)
    {
        const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        return _mm_shuffle_epi8(_mm_packus_epi32(even_values, odd_values), order);
    }

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w, int32_t)
    {
        const __m128i left = load(rows[2], x0 - 2), centre = load(rows[2], x0), right = load(rows[2], x0 + 2);
        const __m128i up_left = load(rows[1], x0 - 2), up = load(rows[1], x0), up_right = load(rows[1], x0 + 2);
        const __m128i down_left = load(rows[3], x0 - 2), down = load(rows[3], x0),
                      down_right = load(rows[3], x0 + 2);
        const __m128i up2 = load(rows[0], x0), down2 = load(rows[4], x0);
        // Vertical pairs of the rows above and below, shared: the odd
        // columns' pairs are the even columns' diagonals and the other way
        // round.
        const __m128i odd_pairs_left = add(odd(up_left), odd(down_left)), odd_pairs = add(odd(up), odd(down));
        const __m128i even_pairs = add(even(up), even(down)), even_pairs_right = add(even(up_right), even(down_right));
        // C, H1, H2, V1, D, V2 of the even columns x0 + 2i, then the odd ones.
        const __m128i even_sums[6] = {even(centre),
                                      add(odd(left), odd(centre)),
                                      add(even(left), even(right)),
                                      even_pairs,
                                      add(odd_pairs_left, odd_pairs),
                                      add(even(up2), even(down2))};
        const __m128i odd_sums[6] = {odd(centre),
                                     add(even(centre), even(right)),
                                     add(odd(left), odd(right)),
                                     odd_pairs,
                                     add(even_pairs, even_pairs_right),
                                     add(odd(up2), odd(down2))};
        __m128 te[6], to[6];
        for (int i = 0; i < 6; ++i) {
            te[i] = _mm_cvtepi32_ps(even_sums[i]);
            to[i] = _mm_cvtepi32_ps(odd_sums[i]);
        }
        channel_words out;
        for (int k = 0; k < 3; ++k)
            out.c[k] = columns_in_order(weigh(te, w.weights16[0][k]), weigh(to, w.weights16[1][k]));
        return {out};
    }
};

} // namespace

namespace kernels_sse {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YUGp"))
        run_matrix<sse_eval16, matrix_out::yugp>(dst, src, p, 16);
    else if (dst.fourcc == make_fourcc("RGB6"))
        run_matrix<sse_eval16, matrix_out::rgb6>(dst, src, p, 16);
    else
        run_matrix<sse_eval16, matrix_out::y16>(dst, src, p, 16);
}

void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YU8p"))
        run_matrix<sse_eval8, matrix_out::yu8p>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("BGR4"))
        run_matrix<sse_eval8, matrix_out::bgr4>(dst, src, p, 32);
    else
        run_matrix<sse_eval8, matrix_out::bgr3>(dst, src, p, 32);
}

void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_params& p)
{
    run_matrix_i420<sse_eval8>(dst, src, p, 36);
}

} // namespace kernels_sse
} // namespace img_pipe
