// The matrix demosaic of the AVX2 set, single precision with fused
// multiply-add, 16 pixels a block split into even and odd columns. The 8-bit
// kernel forms each vertical pair as twice the rounded-up byte average.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_matrix_rows.h"

namespace img_pipe {
namespace {

struct terms {
    __m256 c, h1, h2, v1, d, v2;
};

inline __m256 to_float(__m256i v)
{
    return _mm256_cvtepi32_ps(v);
}

// A block keeps even and odd columns in separate vectors: a 32-bit lane of
// a row of 16-bit samples (8-bit ones widened first) holds one even and the
// following odd sample, so a mask and a shift split them without any lane
// shuffle, every neighbour sum is a plain lane-wise add, and the weights of
// each vector are those of a single phase. Loads start at even columns
// x0 - 2, x0 and x0 + 2 only; the last block starts at w - 18, so its load
// at x0 + 2 ends exactly at the row end.

// Channel values of the 16 pixels from x0, lane i of e holding column
// x0 + 2i and of o column x0 + 2i + 1, as 32-bit integers that unsigned
// saturation to 16 bits turns into the channel's word (see weigh).
struct split_values {
    __m256i e[3], o[3];
};

inline __m256i load_columns(const uint8_t* row, int64_t x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
}

inline __m256i even_columns(__m256i v)
{
    return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF));
}

inline __m256i odd_columns(__m256i v)
{
    return _mm256_srli_epi32(v, 16);
}

// Row samples of a 16-bit source, and the vertical pairs as exact sums.
struct samples16 {
    static __m256i load(const uint8_t* row, int64_t x) { return load_columns(row, x); }

    static __m256i even_pairs(const uint8_t* a, const uint8_t* b, int64_t x)
    {
        return _mm256_add_epi32(even_columns(load(a, x)), even_columns(load(b, x)));
    }

    static __m256i odd_pairs(const uint8_t* a, const uint8_t* b, int64_t x)
    {
        return _mm256_add_epi32(odd_columns(load(a, x)), odd_columns(load(b, x)));
    }
};

// Row samples of an 8-bit source widened to 16 bits, and the vertical pairs
// as twice the rounded-up byte average, which fits a 16-bit word.
struct samples8 {
    static __m256i load(const uint8_t* row, int64_t x)
    {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
    }

    static __m256i pairs(const uint8_t* a, const uint8_t* b, int64_t x)
    {
        const __m128i avg = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x)));
        return _mm256_slli_epi16(_mm256_cvtepu8_epi16(avg), 1);
    }

    static __m256i even_pairs(const uint8_t* a, const uint8_t* b, int64_t x) { return even_columns(pairs(a, b, x)); }
    static __m256i odd_pairs(const uint8_t* a, const uint8_t* b, int64_t x) { return odd_columns(pairs(a, b, x)); }
};

// The terms of the even columns x0 + 2i: horizontal neighbours are odd
// columns, diagonal ones odd columns of rows y - 1 and y + 1.
template <typename Samples>
inline terms even_terms(const uint8_t* const rows[5], int64_t x0)
{
    const __m256i left = Samples::load(rows[2], x0 - 2), centre = Samples::load(rows[2], x0),
                  right = Samples::load(rows[2], x0 + 2);
    return {to_float(even_columns(centre)),
            to_float(_mm256_add_epi32(odd_columns(left), odd_columns(centre))),
            to_float(_mm256_add_epi32(even_columns(left), even_columns(right))),
            to_float(Samples::even_pairs(rows[1], rows[3], x0)),
            to_float(_mm256_add_epi32(Samples::odd_pairs(rows[1], rows[3], x0 - 2),
                                      Samples::odd_pairs(rows[1], rows[3], x0))),
            to_float(Samples::even_pairs(rows[0], rows[4], x0))};
}

// The terms of the odd columns x0 + 2i + 1, with even neighbours.
template <typename Samples>
inline terms odd_terms(const uint8_t* const rows[5], int64_t x0)
{
    const __m256i left = Samples::load(rows[2], x0 - 2), centre = Samples::load(rows[2], x0),
                  right = Samples::load(rows[2], x0 + 2);
    return {to_float(odd_columns(centre)),
            to_float(_mm256_add_epi32(even_columns(centre), even_columns(right))),
            to_float(_mm256_add_epi32(odd_columns(left), odd_columns(right))),
            to_float(Samples::odd_pairs(rows[1], rows[3], x0)),
            to_float(_mm256_add_epi32(Samples::even_pairs(rows[1], rows[3], x0),
                                      Samples::even_pairs(rows[1], rows[3], x0 + 2))),
            to_float(Samples::odd_pairs(rows[0], rows[4], x0))};
}

// One channel's value in the level's order for the depth, rounded to
// nearest, ties to even, and limited to the maximum from above:
//   16-bit: fma(V2, w5, fma(H2, w2, o)) + (fma(V1, w3, C*w0) + fma(D, w4, H1*w1))
//   8-bit:  fma(V2, w5, H2*w2) + (fma(D, w4, H1*w1) + fma(V1, w3, fma(C, w0, o)))
// The minimum takes the value as its second operand so that a value that is
// not a number passes and converts to INT_MIN; that and any negative value
// become 0 in the saturating pack of the writer, just as saturating to
// 0 .. maximum before rounding would.
template <int32_t Max>
[[gnu::always_inline]] inline __m256i weigh(const terms& t, const float (&w)[21][8], int k)
{
    const __m256 w0 = _mm256_load_ps(w[6 * k]), w1 = _mm256_load_ps(w[6 * k + 1]), w2 = _mm256_load_ps(w[6 * k + 2]),
                 w3 = _mm256_load_ps(w[6 * k + 3]), w4 = _mm256_load_ps(w[6 * k + 4]),
                 w5 = _mm256_load_ps(w[6 * k + 5]), o = _mm256_load_ps(w[18 + k]);
    __m256 v;
    if constexpr (Max == 65535)
        v = _mm256_add_ps(_mm256_fmadd_ps(t.v2, w5, _mm256_fmadd_ps(t.h2, w2, o)),
                          _mm256_add_ps(_mm256_fmadd_ps(t.v1, w3, _mm256_mul_ps(t.c, w0)),
                                        _mm256_fmadd_ps(t.d, w4, _mm256_mul_ps(t.h1, w1))));
    else
        v = _mm256_add_ps(_mm256_fmadd_ps(t.v2, w5, _mm256_mul_ps(t.h2, w2)),
                          _mm256_add_ps(_mm256_fmadd_ps(t.d, w4, _mm256_mul_ps(t.h1, w1)),
                                        _mm256_fmadd_ps(t.v1, w3, _mm256_fmadd_ps(t.c, w0, o))));
    return _mm256_cvtps_epi32(_mm256_min_ps(_mm256_set1_ps(static_cast<float>(Max)), v));
}

template <typename Samples, int32_t Max>
struct avx2_split_eval {
    static constexpr int32_t max_value = Max;
    static constexpr int64_t block_pixels = 16;

    [[gnu::always_inline]] static split_values block(const uint8_t* const rows[5], int64_t x0,
                                                     const parity_weights& w)
    {
        // Even columns first, then odd ones: each half needs only its own
        // six terms in registers.
        split_values out;
        const terms te = even_terms<Samples>(rows, x0);
        for (int k = 0; k < 3; ++k)
            out.e[k] = weigh<Max>(te, w.split[0], k);
        const terms to = odd_terms<Samples>(rows, x0);
        for (int k = 0; k < 3; ++k)
            out.o[k] = weigh<Max>(to, w.split[1], k);
        return out;
    }
};

// 16 saturated words of one channel in column order: the pack gives even
// columns 0-3, odd 0-3 | even 4-7, odd 4-7, the byte shuffle interleaves them.
inline __m256i column_words(__m256i e, __m256i o)
{
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                           10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm256_shuffle_epi8(_mm256_packus_epi32(e, o), order);
}

// The RGB6 pixels of one column parity as 64-bit words (channel 2, channel 1,
// channel 0, 65535): first those of lanes 0, 1 | 4, 5, then 2, 3 | 6, 7.
inline void rgb6_pixels(const __m256i (&c)[3], __m256i& p01, __m256i& p23)
{
    const __m256i x = _mm256_packus_epi32(c[2], c[0]);                        // c2 x4, c0 x4 per half
    const __m256i y = _mm256_packus_epi32(c[1], _mm256_set1_epi32(0xFFFF)); // c1 x4, 65535 x4
    const __m256i low = _mm256_unpacklo_epi16(x, y);                          // c2 c1 per pixel
    const __m256i high = _mm256_unpackhi_epi16(x, y);                         // c0 65535 per pixel
    p01 = _mm256_unpacklo_epi32(low, high);
    p23 = _mm256_unpackhi_epi32(low, high);
}

inline void store_halves(uint8_t* p, __m256i v, std::ptrdiff_t high_offset)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + high_offset), _mm256_extracti128_si256(v, 1));
}

template <matrix_out Out>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const split_values& v)
{
    if constexpr (Out == matrix_out::y16 || Out == matrix_out::yugp) {
        for (int k = 0; k < (Out == matrix_out::y16 ? 1 : 3); ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[k] + 2 * x0), column_words(v.e[k], v.o[k]));
    } else if constexpr (Out != matrix_out::rgb6) {
        // 8-bit destinations: two blocks of 8 pixels for the shared writers.
        channel_words first, second;
        for (int k = 0; k < 3; ++k) {
            const __m256i words = column_words(v.e[k], v.o[k]);
            first.c[k] = _mm256_castsi256_si128(words);
            second.c[k] = _mm256_extracti128_si256(words, 1);
        }
        store_block<Out>(planes, x0, first);
        store_block<Out>(planes, x0 + 8, second);
    } else {
        // Even pixels 0, 2 | 8, 10 and 4, 6 | 12, 14; odd ones one column on.
        __m256i e01, e23, o01, o23;
        rgb6_pixels(v.e, e01, e23);
        rgb6_pixels(v.o, o01, o23);
        // Pixels 0, 1 | 8, 9; 2, 3 | 10, 11; 4, 5 | 12, 13; 6, 7 | 14, 15.
        uint8_t* p = planes[0] + 8 * x0;
        store_halves(p, _mm256_unpacklo_epi64(e01, o01), 64);
        store_halves(p + 16, _mm256_unpackhi_epi64(e01, o01), 64);
        store_halves(p + 32, _mm256_unpacklo_epi64(e23, o23), 64);
        store_halves(p + 48, _mm256_unpackhi_epi64(e23, o23), 64);
    }
}

using eval16 = avx2_split_eval<samples16, 65535>;
using eval8 = avx2_split_eval<samples8, 255>;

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
