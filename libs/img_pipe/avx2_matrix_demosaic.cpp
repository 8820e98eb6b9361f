// The matrix demosaic of the AVX2 set in the arithmetic every set shares
// (matrix_demosaic_fixed_point.h). 8-bit sources: the SSE set's
// multiply-adds at twice the width, 32 pixels a block taken apart by column
// parity (rows narrower than 36 pixels: 16 a block; interleaving works
// within each 128-bit half, so the pairs hold pixels 0-3 | 8-11 and 4-7 |
// 12-15, and the pack of the two gives the 16 pixels back in column order).
// 16-bit sources from three exact integer combinations in single precision,
// 8 lanes.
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
        #pragma GCC unroll 16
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
    #pragma GCC unroll 16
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
        #pragma GCC unroll 16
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

// 32 pixels of an 8-bit source a block, taken apart by column parity
// (matrix8_parity_blocks); rows of fewer than 36 pixels take avx2_eval8.
struct avx2_ops8 {
    using vector = __m256i;
    static __m256i load(const uint8_t* row, int64_t x)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
    }
    static __m256i even(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF)); }
    static __m256i odd(__m256i v) { return _mm256_srli_epi16(v, 8); }
    static __m256i add16(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    static __m256i add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    static __m256i unpacklo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
    static __m256i unpackhi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
    static __m256i madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
    static __m256i set1(int32_t v) { return _mm256_set1_epi32(v); }
    static __m256i sra32(__m256i v, __m128i count) { return _mm256_sra_epi32(v, count); }
    static __m256i packs32(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
    static __m256i packus16(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }
};

struct avx2_eval8_by_parity : matrix8_parity_blocks<avx2_ops8> {
    static constexpr int32_t max_value = 255;
    static constexpr int64_t block_pixels = 32;
};

using avx2_parity_bytes = matrix8_parity_blocks<avx2_ops8>::parity_bytes;

// A half's 16 pixels of one channel in column order.
inline __m256i column_order(__m256i v)
{
    const __m256i order = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10,
                                           3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    return _mm256_shuffle_epi8(v, order);
}

// Writes 32 pixels x0 .. x0 + 31 of a block by parity (pixels x0 .. x0 + 15
// in the low halves, the next 16 in the high ones). Channels 2, 1, 0 are
// B, G, R of the packed formats, as in store_block.
template <matrix_out Out>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const avx2_parity_bytes& v)
{
    if constexpr (Out == matrix_out::yu8p) {
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[k] + x0), column_order(v.c[k]));
    } else if constexpr (Out == matrix_out::bgr4) {
        const __m256i b = column_order(v.c[2]), g = column_order(v.c[1]), r = column_order(v.c[0]);
        const __m256i alpha = _mm256_set1_epi8(-1);
        const __m256i bg_lo = _mm256_unpacklo_epi8(b, g), bg_hi = _mm256_unpackhi_epi8(b, g);
        const __m256i ra_lo = _mm256_unpacklo_epi8(r, alpha), ra_hi = _mm256_unpackhi_epi8(r, alpha);
        // Per half: pixels 0-3, 4-7, 8-11, 12-15 of the half.
        const __m256i q0 = _mm256_unpacklo_epi16(bg_lo, ra_lo), q1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
        const __m256i q2 = _mm256_unpacklo_epi16(bg_hi, ra_hi), q3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
        uint8_t* p = planes[0] + 4 * x0;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(q0, q1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(q2, q3, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_permute2x128_si256(q0, q1, 0x31));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 96), _mm256_permute2x128_si256(q2, q3, 0x31));
    } else {
        static_assert(Out == matrix_out::bgr3);
        const __m256i channels[3] = {v.c[2], v.c[1], v.c[0]};
        __m256i parts[3];
        #pragma GCC unroll 16
        for (int part = 0; part < 3; ++part) {
            __m256i bytes = _mm256_setzero_si256();
            #pragma GCC unroll 16
            for (int c = 0; c < 3; ++c)
                bytes = _mm256_or_si256(
                    bytes, _mm256_shuffle_epi8(channels[c], _mm256_load_si256(reinterpret_cast<const __m256i*>(
                                                                bgr3_parity_shuffle.m[part][c]))));
            parts[part] = bytes;
        }
        // Each half's 48 bytes are its three parts: the low half's first.
        uint8_t* p = planes[0] + 3 * x0;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permute2x128_si256(parts[0], parts[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_permute2x128_si256(parts[2], parts[0], 0x30));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 64), _mm256_permute2x128_si256(parts[1], parts[2], 0x31));
    }
}

// The values of 16 pixels of a 16-bit source, saturated to words: in each
// 128-bit half (x0 .. x0 + 7, then x0 + 8 .. x0 + 15) channel k of the even
// columns in the low 8 bytes of words[k], of the odd ones in the high 8.
struct avx2_parity_values {
    __m256i words[3];
};

// Writes them: BGRa16 straight from the parities (interleaving within the
// 128-bit halves only, each half stored as it is), the other formats in
// column order as two blocks of 8 through store_block.
template <matrix_out Out>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const avx2_parity_values& v)
{
    if constexpr (Out == matrix_out::rgb6) {
        // Per pixel channel 2, channel 1, channel 0, opaque.
        const __m256i p2 = v.words[2], p1 = v.words[1], p0 = v.words[0];
        const __m256i ones = _mm256_set1_epi16(-1);
        const __m256i even21 = _mm256_unpacklo_epi16(p2, p1), odd21 = _mm256_unpackhi_epi16(p2, p1);
        const __m256i even0a = _mm256_unpacklo_epi16(p0, ones), odd0a = _mm256_unpackhi_epi16(p0, ones);
        // Per half: pixels 0, 2 | 4, 6 of the even columns, 1, 3 | 5, 7 of
        // the odd ones; then 0 1 | 2 3 | 4 5 | 6 7 in column order.
        const __m256i even[2] = {_mm256_unpacklo_epi32(even21, even0a), _mm256_unpackhi_epi32(even21, even0a)};
        const __m256i odd[2] = {_mm256_unpacklo_epi32(odd21, odd0a), _mm256_unpackhi_epi32(odd21, odd0a)};
        const __m256i pixels[4] = {_mm256_unpacklo_epi64(even[0], odd[0]), _mm256_unpackhi_epi64(even[0], odd[0]),
                                   _mm256_unpacklo_epi64(even[1], odd[1]), _mm256_unpackhi_epi64(even[1], odd[1])};
        uint8_t* p = planes[0] + 8 * x0;
        #pragma GCC unroll 16
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), _mm256_castsi256_si128(pixels[i]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 64 + 16 * i), _mm256_extracti128_si256(pixels[i], 1));
        }
    } else {
        // Interleaved into column order (within 128-bit halves, as the
        // pack that saturated them).
        const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                               3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        std::array<channel_words, 2> blocks;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            matrix_halves(_mm256_shuffle_epi8(v.words[k], order), k, blocks);
        write_blocks<Out>(planes, x0, blocks);
    }
}

// The 16-bit rows' vectors.
struct avx2_vectors {
    using integers = __m256i;
    using floats = __m256;
};

// 16-bit sources in single precision, the SSE set's split into even and odd
// columns at twice the width, 16 pixels a block.
struct avx2_eval16 : matrix16_blocks<avx2_eval16, avx2_vectors, avx2_parity_values> {
    static constexpr bool row_pairs = false;
    static constexpr int32_t max_value = 65535;
    static constexpr int64_t block_pixels = 16;

    static __m256i load(const uint8_t* row, int64_t x)
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 2 * x));
    }
    static __m256i even(__m256i v) { return _mm256_and_si256(v, _mm256_set1_epi32(0xFFFF)); }
    static __m256i odd(__m256i v) { return _mm256_srli_epi32(v, 16); }
    static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    template <int N>
    static __m256i shl(__m256i a)
    {
        return _mm256_slli_epi32(a, N);
    }


    // One channel in the order of matrix_weigh16 (separate multiplies and
    // adds: a fused step would round differently from the other sets),
    // truncated: the weights' limits keep the sums inside 32-bit integers,
    // so the pack's saturation afterwards gives matrix_sample16's value.
    [[gnu::always_inline]] static __m256i weigh(const __m256 (&b)[3], const float (&w)[4][8])
    {
        const __m256 a = _mm256_add_ps(_mm256_load_ps(w[3]), _mm256_mul_ps(b[0], _mm256_load_ps(w[0])));
        const __m256 c =
            _mm256_add_ps(_mm256_mul_ps(b[1], _mm256_load_ps(w[1])), _mm256_mul_ps(b[2], _mm256_load_ps(w[2])));
        return _mm256_cvttps_epi32(_mm256_add_ps(a, c));
    }

    static __m256 to_float(__m256i v) { return _mm256_cvtepi32_ps(v); }
    static __m256i pack(__m256i even, __m256i odd) { return _mm256_packus_epi32(even, odd); }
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
    const auto run = [&]<typename Eval>() {
        if (dst.fourcc == make_fourcc("YU8p"))
            run_matrix<Eval, matrix_out::yu8p>(dst, src, p, 32);
        else if (dst.fourcc == make_fourcc("BGR4"))
            run_matrix<Eval, matrix_out::bgr4>(dst, src, p, 32);
        else
            run_matrix<Eval, matrix_out::bgr3>(dst, src, p, 32);
    };
    // A block of 32 reads from two columns before it to two after it.
    if (src.width < avx2_eval8_by_parity::block_pixels + 4)
        run.template operator()<avx2_eval8>();
    else
        run.template operator()<avx2_eval8_by_parity>();
}

} // namespace kernels_avx2
} // namespace img_pipe
