// The matrix demosaic of the SSE set in the fixed-point arithmetic every set
// shares (matrix_demosaic_fixed_point.h): 8 pixels a block in 16-bit lanes,
// each product a signed word times a signed word, added in pairs into 32-bit
// sums by one multiply-add; the lanes alternate the row's two column phases,
// so the block needs no split into even and odd columns.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

// 8 samples from column x as 16-bit lanes: bytes widened, words offset by
// 32768 into the signed range (the weights' offsets take it back).
inline __m128i bytes_at(const uint8_t* row, int64_t x)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + x)));
}

inline __m128i signed_words_at(const uint8_t* row, int64_t x)
{
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x)), _mm_set1_epi16(-32768));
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

// 16-bit sources: 13 samples in 7 pairs, each weight in an upper part and
// its lower 12 bits; value = (upper sum + (lower sum >> 12)) >> (shift - 12).
struct sse_eval16 {
    static constexpr int32_t max_value = 65535;
    static constexpr int64_t block_pixels = 8;

    [[gnu::always_inline]] static std::array<channel_words, 1> block(const uint8_t* const rows[5], int64_t x0,
                                                                     const parity_weights& w, int32_t shift)
    {
        const uint8_t *up2 = rows[0], *up = rows[1], *mid = rows[2], *down = rows[3], *down2 = rows[4];
        const half_pairs<7> hp({signed_words_at(mid, x0), signed_words_at(mid, x0 - 1), signed_words_at(mid, x0 - 2),
                                signed_words_at(up, x0), signed_words_at(up2, x0), signed_words_at(up, x0 - 1),
                                signed_words_at(down, x0 - 1)},
                               {_mm_setzero_si128(), signed_words_at(mid, x0 + 1), signed_words_at(mid, x0 + 2),
                                signed_words_at(down, x0), signed_words_at(down2, x0), signed_words_at(up, x0 + 1),
                                signed_words_at(down, x0 + 1)});
        const __m128i count = _mm_cvtsi32_si128(shift - matrix_low_bits);
        channel_words out;
        for (int k = 0; k < 3; ++k) {
            __m128i half[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i high = weighted_sum(hp.p[h], w.high[k], matrix_lanes(w.offset[k]));
                const __m128i low = weighted_sum(hp.p[h], w.low[k], matrix_lanes(w.offset_low[k]));
                half[h] = _mm_sra_epi32(_mm_add_epi32(high, _mm_srai_epi32(low, matrix_low_bits)), count);
            }
            out.c[k] = _mm_packus_epi32(half[0], half[1]);
        }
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
