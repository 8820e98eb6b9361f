// The matrix demosaic of the AVX2 set in the arithmetic every set shares
// (matrix_demosaic_fixed_point.h), 16 pixels a block. 8-bit sources: the SSE
// set's multiply-adds at twice the width; interleaving works within each
// 128-bit half, so the pairs hold pixels 0-3 | 8-11 and 4-7 | 12-15, and the
// pack of the two gives the 16 pixels back in column order. 16-bit sources
// in single precision, 8 lanes.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

inline __m256i bytes16_at(const uint8_t* row, int64_t x)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
}

inline __m256i matrix_lanes256(const int32_t (&v)[8])
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

template <std::size_t N>
struct wide_pairs {
    __m256i p[2][N];

    explicit wide_pairs(const __m256i (&a)[N], const __m256i (&b)[N])
    {
        for (std::size_t i = 0; i < N; ++i) {
            p[0][i] = _mm256_unpacklo_epi16(a[i], b[i]);
            p[1][i] = _mm256_unpackhi_epi16(a[i], b[i]);
        }
    }
};

template <std::size_t N>
[[gnu::always_inline]] inline __m256i wide_sum(const __m256i (&p)[N], const int32_t (&w)[N][8], __m256i start)
{
    __m256i sum = start;
    for (std::size_t i = 0; i < N; ++i)
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(p[i], matrix_lanes256(w[i])));
    return sum;
}

// 16 words of one channel as the two blocks of 8 the writers take.
inline void matrix_halves(__m256i v, int k, std::array<channel_words, 2>& out)
{
    out[0].c[k] = _mm256_castsi256_si128(v);
    out[1].c[k] = _mm256_extracti128_si256(v, 1);
}

struct avx2_eval8 {
    static constexpr int32_t max_value = 255;
    static constexpr int64_t block_pixels = 16;

    [[gnu::always_inline]] static std::array<channel_words, 2> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w, int32_t shift)
    {
        const __m256i c = bytes16_at(rows[2], x0);
        const __m256i h1 = _mm256_add_epi16(bytes16_at(rows[2], x0 - 1), bytes16_at(rows[2], x0 + 1));
        const __m256i h2 = _mm256_add_epi16(bytes16_at(rows[2], x0 - 2), bytes16_at(rows[2], x0 + 2));
        const __m256i v1 = _mm256_add_epi16(bytes16_at(rows[1], x0), bytes16_at(rows[3], x0));
        const __m256i d =
            _mm256_add_epi16(_mm256_add_epi16(bytes16_at(rows[1], x0 - 1), bytes16_at(rows[3], x0 - 1)),
                             _mm256_add_epi16(bytes16_at(rows[1], x0 + 1), bytes16_at(rows[3], x0 + 1)));
        const __m256i v2 = _mm256_add_epi16(bytes16_at(rows[0], x0), bytes16_at(rows[4], x0));
        const wide_pairs<3> wp({c, h2, d}, {h1, v1, v2});
        const __m128i count = _mm_cvtsi32_si128(shift);
        std::array<channel_words, 2> out;
        for (int k = 0; k < 3; ++k) {
            const __m256i offset = matrix_lanes256(w.offset[k]);
            const __m256i lo = _mm256_sra_epi32(wide_sum(wp.p[0], w.pairs8[k], offset), count);
            const __m256i hi = _mm256_sra_epi32(wide_sum(wp.p[1], w.pairs8[k], offset), count);
            const __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(lo, hi), _mm256_setzero_si256()),
                                               _mm256_set1_epi16(255));
            matrix_halves(v, k, out);
        }
        return out;
    }
};

// 16-bit sources in single precision, the SSE set's split into even and odd
// columns at twice the width, 16 pixels a block.
struct avx2_eval16 {
    static constexpr int32_t max_value = 65535;
    static constexpr int64_t block_pixels = 16;

    static __m256i load(const uint8_t* row, int64_t x)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
    }
    static __m256i even(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
    static __m256i odd(__m256i v) { return _mm256_srli_epi32(v, 16); }
    static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }

    // One channel in the order of matrix_weigh16 (separate multiplies and
    // adds: a fused step would round differently from the other sets),
    // truncated: the weights' limits keep the sums inside 32-bit integers,
    // so the pack's saturation afterwards gives matrix_sample16's value.
    [[gnu::always_inline]] static __m256i weigh(const __m256 (&t)[6], const float (&w)[7][8])
    {
        const __m256 a = _mm256_add_ps(_mm256_load_ps(w[6]), _mm256_mul_ps(t[0], _mm256_load_ps(w[0])));
        const __m256 b =
            _mm256_add_ps(_mm256_mul_ps(t[1], _mm256_load_ps(w[1])), _mm256_mul_ps(t[2], _mm256_load_ps(w[2])));
        const __m256 c =
            _mm256_add_ps(_mm256_mul_ps(t[3], _mm256_load_ps(w[3])), _mm256_mul_ps(t[4], _mm256_load_ps(w[4])));
        return _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_add_ps(a, b), _mm256_add_ps(c, _mm256_mul_ps(t[5], _mm256_load_ps(w[5])))));
    }

    // Even columns' and odd columns' values saturated to words and
    // interleaved into column order (the pack works within 128-bit halves,
    // and so does the shuffle).
    static __m256i columns_in_order(__m256i even_values, __m256i odd_values)
    {
        const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                               3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        return _mm256_shuffle_epi8(_mm256_packus_epi32(even_values, odd_values), order);
    }

    [[gnu::always_inline]] static std::array<channel_words, 2> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w, int32_t)
    {
        const __m256i left = load(rows[2], x0 - 2), centre = load(rows[2], x0), right = load(rows[2], x0 + 2);
        const __m256i up_left = load(rows[1], x0 - 2), up = load(rows[1], x0), up_right = load(rows[1], x0 + 2);
        const __m256i down_left = load(rows[3], x0 - 2), down = load(rows[3], x0),
                      down_right = load(rows[3], x0 + 2);
        const __m256i up2 = load(rows[0], x0), down2 = load(rows[4], x0);
        // Vertical pairs of the rows above and below, shared: the odd
        // columns' pairs are the even columns' diagonals and the other way
        // round.
        const __m256i odd_pairs_left = add(odd(up_left), odd(down_left)), odd_pairs = add(odd(up), odd(down));
        const __m256i even_pairs = add(even(up), even(down)), even_pairs_right = add(even(up_right), even(down_right));
        // C, H1, H2, V1, D, V2 of the even columns x0 + 2i, then the odd ones.
        const __m256i even_sums[6] = {even(centre),
                                      add(odd(left), odd(centre)),
                                      add(even(left), even(right)),
                                      even_pairs,
                                      add(odd_pairs_left, odd_pairs),
                                      add(even(up2), even(down2))};
        const __m256i odd_sums[6] = {odd(centre),
                                     add(even(centre), even(right)),
                                     add(odd(left), odd(right)),
                                     odd_pairs,
                                     add(even_pairs, even_pairs_right),
                                     add(odd(up2), odd(down2))};
        __m256 te[6], to[6];
        for (int i = 0; i < 6; ++i) {
            te[i] = _mm256_cvtepi32_ps(even_sums[i]);
            to[i] = _mm256_cvtepi32_ps(odd_sums[i]);
        }
        std::array<channel_words, 2> out;
        for (int k = 0; k < 3; ++k)
            matrix_halves(columns_in_order(weigh(te, w.weights16[0][k]), weigh(to, w.weights16[1][k])), k, out);
        return out;
    }
};

} // namespace

namespace kernels_avx2 {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YUGp"))
        run_matrix<avx2_eval16, matrix_out::yugp>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("RGB6"))
        run_matrix<avx2_eval16, matrix_out::rgb6>(dst, src, p, 32);
    else
        run_matrix<avx2_eval16, matrix_out::y16>(dst, src, p, 32);
}

void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YU8p"))
        run_matrix<avx2_eval8, matrix_out::yu8p>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("BGR4"))
        run_matrix<avx2_eval8, matrix_out::bgr4>(dst, src, p, 32);
    else
        run_matrix<avx2_eval8, matrix_out::bgr3>(dst, src, p, 32);
}

} // namespace kernels_avx2
} // namespace img_pipe
