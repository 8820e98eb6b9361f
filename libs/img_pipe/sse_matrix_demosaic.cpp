// The matrix demosaic of the SSE set in the arithmetic every set shares
// (matrix_demosaic_fixed_point.h). 8-bit sources in fixed point: 16-bit
// lanes, each product a signed word times a signed word, added in pairs into
// 32-bit sums by one multiply-add (or, where the weights are the
// interpolation alone, its integer combinations in 16-bit lanes); 16 pixels
// a block taken apart by column parity, or for I420 8 pixels a block whose lanes alternate the row's two
// column phases (no split into even and odd columns). 16-bit sources from
// three exact integer combinations in single precision, 4 lanes.
#include "img_pipe/simd_matrix_demosaic.h"

#include "img_pipe/simd_bgr_layouts.h"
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
        #pragma GCC unroll 16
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
    #pragma GCC unroll 16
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
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k) {
            const __m128i offset = matrix_lanes(w.offset[k]);
            const __m128i lo = _mm_sra_epi32(weighted_sum(hp.p[0], w.pairs8[k], offset), count);
            const __m128i hi = _mm_sra_epi32(weighted_sum(hp.p[1], w.pairs8[k], offset), count);
            out.c[k] = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128()), _mm_set1_epi16(255));
        }
        return {out};
    }
};

// 16 pixels of an 8-bit source a block, taken apart by column parity
// (matrix8_parity_blocks). The I420 rows keep sse_eval8, whose blocks the
// chroma means take in column order.
struct sse_ops8 {
    using vector = __m128i;
    static __m128i load(const uint8_t* row, int64_t x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)); }
    static __m128i even(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
    static __m128i odd(__m128i v) { return _mm_srli_epi16(v, 8); }
    static __m128i add16(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
    static __m128i add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i unpacklo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
    static __m128i unpackhi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
    static __m128i madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
    static __m128i set1(int32_t v) { return _mm_set1_epi32(v); }
    static __m128i sra32(__m128i v, __m128i count) { return _mm_sra_epi32(v, count); }
    static __m128i packs32(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
    static __m128i packus16(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
};

struct sse_eval8_by_parity : matrix8_parity_blocks<sse_ops8> {
    static constexpr int32_t max_value = 255;
    static constexpr int64_t block_pixels = 16;
};

using sse_parity_bytes = matrix8_parity_blocks<sse_ops8>::parity_bytes;

// The same blocks where the weights are the interpolation alone
// (matrix_weights::plain): each sample is floor((X + 8) / 16), X sixteen
// times the interpolated colour, the integer combination of the sums
// matrix_site_basis16 and matrix_green_basis16 give (own colour 16 b0,
// green 8 b0 + 2 b1, the other 12 b0 + b1 + 2 b2 at a red or blue site;
// green b0, the horizontal neighbours' colour (b0 + b1) / 2 + b2, the
// vertical ones' (b0 - b1) / 2 + b2 at a green one). At binary point 14
// the fixed-point sum is X * 1024 + 8192, so the value is the same; every X
// lies within -3100..10710, so 16-bit lanes hold it (8 pixels an operation
// instead of the multiply-adds' 4), and the unsigned pack is the clamp.
struct sse_plain8_by_parity {
    static constexpr int32_t max_value = 255;
    static constexpr int64_t block_pixels = 16;

    struct word_ops {
        static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
        static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
        template <int N>
        static __m128i shl(__m128i a)
        {
            return _mm_slli_epi16(a, N);
        }
    };

    // floor((x + 8) / 16) in one instruction: (x * 2048 + 2^14) >> 15.
    static __m128i rounded_sixteenth(__m128i x) { return _mm_mulhrs_epi16(x, _mm_set1_epi16(2048)); }

    // R, G, B (channels 0, 1, 2) of one parity's 8 pixels as words, the
    // parity's Bayer phase a constant.
    template <int Phase>
    [[gnu::always_inline]] static void channels(const __m128i (&t)[6], __m128i (&out)[3])
    {
        __m128i b[3];
        if constexpr (matrix_site_phase(Phase)) {
            matrix_site_basis16<word_ops>(t[0], t[1], t[2], t[3], t[4], t[5], b);
            const __m128i own = b[0];
            // floor((8 b0 + 2 b1 + 8) / 16) = floor((4 b0 + b1 + 4) / 8).
            const __m128i green =
                _mm_mulhrs_epi16(_mm_add_epi16(_mm_slli_epi16(b[0], 2), b[1]), _mm_set1_epi16(4096));
            const __m128i b0x12 = _mm_add_epi16(_mm_slli_epi16(b[0], 3), _mm_slli_epi16(b[0], 2));
            const __m128i other =
                rounded_sixteenth(_mm_add_epi16(_mm_add_epi16(b0x12, b[1]), _mm_add_epi16(b[2], b[2])));
            out[Phase == 3 ? 0 : 2] = own;
            out[1] = green;
            out[Phase == 3 ? 2 : 0] = other;
        } else {
            matrix_green_basis16<word_ops>(t[0], t[1], t[2], t[3], t[4], t[5], b);
            // floor(((b0 +- b1) / 2 + b2 + 8) / 16) = floor((b0 +- b1 + 2 b2 + 16) / 32): b0 +- b1 is even.
            const __m128i b2x2 = _mm_add_epi16(b[2], b[2]);
            const __m128i horizontal =
                _mm_mulhrs_epi16(_mm_add_epi16(_mm_add_epi16(b[0], b[1]), b2x2), _mm_set1_epi16(1024));
            const __m128i vertical =
                _mm_mulhrs_epi16(_mm_add_epi16(_mm_sub_epi16(b[0], b[1]), b2x2), _mm_set1_epi16(1024));
            // Phase 1 lies in a blue row (blue to the sides), 2 in a red one.
            out[Phase == 2 ? 0 : 2] = horizontal;
            out[1] = rounded_sixteenth(b[0]);
            out[Phase == 2 ? 2 : 0] = vertical;
        }
    }

    template <int EvenPhase>
    [[gnu::always_inline]] static sse_parity_bytes block(const uint8_t* const rows[5], int64_t x0)
    {
        constexpr int partner[4] = {1, 0, 3, 2};
        using O = sse_ops8;
        const __m128i c_left = O::load(rows[2], x0 - 2), c_mid = O::load(rows[2], x0);
        const __m128i c_right = O::load(rows[2], x0 + 2);
        const __m128i ce = O::even(c_mid), co = O::odd(c_mid);
        const __m128i c_left_even = O::even(c_left), c_left_odd = O::odd(c_left);
        const __m128i c_right_even = O::even(c_right), c_right_odd = O::odd(c_right);
        const __m128i u_mid = O::load(rows[1], x0), d_mid = O::load(rows[3], x0);
        const __m128i v1_even = O::add16(O::even(u_mid), O::even(d_mid));
        const __m128i v1_odd = O::add16(O::odd(u_mid), O::odd(d_mid));
        const __m128i v1_left_odd = O::add16(O::odd(O::load(rows[1], x0 - 2)), O::odd(O::load(rows[3], x0 - 2)));
        const __m128i v1_right_even = O::add16(O::even(O::load(rows[1], x0 + 2)), O::even(O::load(rows[3], x0 + 2)));
        const __m128i u2_mid = O::load(rows[0], x0), d2_mid = O::load(rows[4], x0);
        const __m128i even_sums[6] = {ce,
                                      O::add16(c_left_odd, co),
                                      O::add16(c_left_even, c_right_even),
                                      v1_even,
                                      O::add16(v1_left_odd, v1_odd),
                                      O::add16(O::even(u2_mid), O::even(d2_mid))};
        const __m128i odd_sums[6] = {co,
                                     O::add16(ce, c_right_even),
                                     O::add16(c_left_odd, c_right_odd),
                                     v1_odd,
                                     O::add16(v1_even, v1_right_even),
                                     O::add16(O::odd(u2_mid), O::odd(d2_mid))};
        __m128i even_words[3], odd_words[3];
        channels<EvenPhase>(even_sums, even_words);
        channels<partner[EvenPhase]>(odd_sums, odd_words);
        sse_parity_bytes out;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            out.c[k] = O::packus16(even_words[k], odd_words[k]);
        return out;
    }

    // One row's blocks, with a loop of its own for the phase of the row's
    // even columns (a constant in the arithmetic).
    static constexpr bool parity_blocks = true;

    template <int EvenPhase, typename Next, typename Write>
    [[gnu::always_inline]] static void walk_row(const uint8_t* const rows[5], int64_t first, int64_t last,
                                                Next next, Write write)
    {
        for (int64_t x0 = first;; x0 = next(x0)) {
            write(x0, block<EvenPhase>(rows, x0));
            if (x0 == last)
                break;
        }
    }

    template <bool, typename Next, typename Write>
    [[gnu::always_inline]] static void row_values(const uint8_t* const rows[5], int64_t first, int64_t last,
                                                  const parity_weights& w, Next next, Write write)
    {
        switch (w.phase[0]) {
        case 0: return walk_row<0>(rows, first, last, next, write);
        case 1: return walk_row<1>(rows, first, last, next, write);
        case 2: return walk_row<2>(rows, first, last, next, write);
        default: return walk_row<3>(rows, first, last, next, write);
        }
    }
};

// 16 pixels of one channel in column order.
inline __m128i column_order(__m128i v)
{
    return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15));
}

// Writes 16 pixels x0 .. x0 + 15 of a block by parity. Channels 2, 1, 0 are
// B, G, R of the packed formats, as in store_block.
template <matrix_out Out>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const sse_parity_bytes& v)
{
    if constexpr (Out == matrix_out::yu8p) {
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            store_vector(planes[k] + x0, column_order(v.c[k]));
    } else if constexpr (Out == matrix_out::bgr4) {
        store_bgr4(planes[0] + 4 * x0, {column_order(v.c[2]), column_order(v.c[1]), column_order(v.c[0])});
    } else {
        static_assert(Out == matrix_out::bgr3);
        const __m128i channels[3] = {v.c[2], v.c[1], v.c[0]};
        uint8_t* p = planes[0] + 3 * x0;
        #pragma GCC unroll 16
        for (int part = 0; part < 3; ++part) {
            __m128i bytes = _mm_setzero_si128();
            #pragma GCC unroll 16
            for (int c = 0; c < 3; ++c)
                bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(channels[c], load_vector(bgr3_parity_shuffle.m[part][c])));
            store_vector(p + 16 * part, bytes);
        }
    }
}

// The values of 8 pixels of a 16-bit source, saturated to words: channel k
// of the even columns x0, x0 + 2, .. in the low half of words[k], of the
// odd ones in the high half.
struct sse_parity_values {
    __m128i words[3];
};

// Writes them: BGRa16 put together from the parities (each pixel is 8
// bytes: a vector of two even pixels and one of the two odd pixels between
// and after them make two 16-byte stores in column order; 8-byte stores
// measured slower), the other formats in column order through store_block.
template <matrix_out Out>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const sse_parity_values& v)
{
    if constexpr (Out == matrix_out::rgb6) {
        // Per pixel channel 2, channel 1, channel 0, opaque.
        const __m128i ones = _mm_set1_epi16(-1);
        uint8_t* p = planes[0] + 8 * x0;
        // The line a kilobyte on, asked for now: a frame's BGRa16 rows are
        // larger than the caches keep between frames, and the stores of the
        // row pair's two rows otherwise wait for each line as they reach it
        // (1 % faster at 1920x1200, with the odd columns by load 1.5-2 %).
        __builtin_prefetch(p + 1024, 1);
        const __m128i p2 = v.words[2], p1 = v.words[1], p0 = v.words[0];
        const __m128i even21 = _mm_unpacklo_epi16(p2, p1), odd21 = _mm_unpackhi_epi16(p2, p1);
        const __m128i even0a = _mm_unpacklo_epi16(p0, ones), odd0a = _mm_unpackhi_epi16(p0, ones);
        const __m128i even[2] = {_mm_unpacklo_epi32(even21, even0a), _mm_unpackhi_epi32(even21, even0a)};
        const __m128i odd[2] = {_mm_unpacklo_epi32(odd21, odd0a), _mm_unpackhi_epi32(odd21, odd0a)};
        #pragma GCC unroll 16
        for (int h = 0; h < 2; ++h) {
            uint8_t* q = p + 32 * h;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_unpacklo_epi64(even[h], odd[h]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm_unpackhi_epi64(even[h], odd[h]));
        }
    } else {
        // Each channel interleaved into column order.
        const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
        channel_words words;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            words.c[k] = _mm_shuffle_epi8(v.words[k], order);
        store_block<Out>(planes, x0, words);
    }
}

// The 16-bit rows' vectors.
struct sse_vectors {
    using integers = __m128i;
    using floats = __m128;
};

// 16-bit sources in single precision, 8 pixels a block split into even and
// odd columns: a 32-bit lane of a row holds one even and the following odd
// sample, so a mask and a shift split them without any shuffle, every sum
// and combination is a lane-wise add, subtract or shift of exact integers,
// and the weights of each vector are those of one phase; the writer puts
// the values of the even and odd columns back in column order.
struct sse_eval16 : matrix16_blocks<sse_eval16, sse_vectors, sse_parity_values> {
    static constexpr bool row_pairs = true;
    static constexpr bool odd_by_load = true;
    static constexpr int32_t max_value = 65535;
    static constexpr int64_t block_pixels = 8;

    static __m128i load(const uint8_t* row, int64_t x)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2 * x));
    }
    static __m128i even(__m128i v) { return _mm_and_si128(v, _mm_set1_epi32(0xFFFF)); }
    static __m128i odd(__m128i v) { return _mm_srli_epi32(v, 16); }
    static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
    static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
    template <int N>
    static __m128i shl(__m128i a)
    {
        return _mm_slli_epi32(a, N);
    }

    // One channel in the order of matrix_weigh16, truncated: the weights'
    // limits keep the sums inside 32-bit integers, so the pack's saturation
    // afterwards gives matrix_sample16's value.
    [[gnu::always_inline]] static __m128i weigh(const __m128 (&b)[3], const float (&w)[4][8])
    {
        const __m128 a = _mm_add_ps(_mm_load_ps(w[3]), _mm_mul_ps(b[0], _mm_load_ps(w[0])));
        const __m128 c = _mm_add_ps(_mm_mul_ps(b[1], _mm_load_ps(w[1])), _mm_mul_ps(b[2], _mm_load_ps(w[2])));
        return _mm_cvttps_epi32(_mm_add_ps(a, c));
    }

    static __m128 to_float(__m128i v) { return _mm_cvtepi32_ps(v); }
    static __m128i pack(__m128i even, __m128i odd) { return _mm_packus_epi32(even, odd); }
};

// The 16-bit rows where the weights are the interpolation alone
// (matrix_weights::plain): each sample is floor((X + 8) / 16), X sixteen
// times the interpolated colour as in sse_plain8_by_parity, in 32-bit
// integer lanes. The float weights are then multiples of 1/32 and every
// product and sum of the weighed path is exact, so it gives the same value;
// the pack saturates as there.
struct sse_plain16 : sse_eval16 {
    using blocks = matrix16_blocks<sse_eval16, sse_vectors, sse_parity_values>;

    template <int Phase>
    [[gnu::always_inline]] static void channels(const __m128i (&t)[6], __m128i (&out)[3])
    {
        __m128i b[3];
        const __m128i eight = _mm_set1_epi32(8);
        if constexpr (matrix_site_phase(Phase)) {
            matrix_site_basis16<sse_eval16>(t[0], t[1], t[2], t[3], t[4], t[5], b);
            const __m128i green =
                _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(b[0], 3), _mm_add_epi32(b[1], b[1])), eight), 4);
            const __m128i b0x12 = _mm_add_epi32(_mm_slli_epi32(b[0], 3), _mm_slli_epi32(b[0], 2));
            const __m128i other = _mm_srai_epi32(
                _mm_add_epi32(_mm_add_epi32(b0x12, b[1]), _mm_add_epi32(_mm_add_epi32(b[2], b[2]), eight)), 4);
            out[Phase == 3 ? 0 : 2] = b[0];
            out[1] = green;
            out[Phase == 3 ? 2 : 0] = other;
        } else {
            matrix_green_basis16<sse_eval16>(t[0], t[1], t[2], t[3], t[4], t[5], b);
            const __m128i b2x2 = _mm_add_epi32(_mm_add_epi32(b[2], b[2]), _mm_set1_epi32(16));
            const __m128i horizontal = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(b[0], b[1]), b2x2), 5);
            const __m128i vertical = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(b[0], b[1]), b2x2), 5);
            out[Phase == 2 ? 0 : 2] = horizontal;
            out[1] = _mm_srai_epi32(_mm_add_epi32(b[0], eight), 4);
            out[Phase == 2 ? 2 : 0] = vertical;
        }
    }

    template <int EvenPhase, bool RowEnd>
    [[gnu::always_inline]] static sse_parity_values values(const uint8_t* const rows[5], int64_t x0)
    {
        constexpr int partner[4] = {1, 0, 3, 2};
        const blocks::block_sums sums = blocks::sums_of<RowEnd>(rows, x0);
        __m128i even[3], odd[3];
        channels<EvenPhase>(sums.even, even);
        channels<partner[EvenPhase]>(sums.odd, odd);
        sse_parity_values out;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            out.words[k] = _mm_packus_epi32(even[k], odd[k]);
        return out;
    }

    // An even row whose even columns have EvenPhase and the odd row below.
    template <int EvenPhase, class Next, class Write>
    [[gnu::always_inline]] static void walk_pairs(const uint8_t* const rows[6], int64_t first, int64_t last, Next next,
                                                  Write write)
    {
        constexpr int below[4] = {2, 3, 0, 1};
        const auto pair = [&]<bool RowEnd>(int64_t x0) {
            const sse_parity_values even_values = values<EvenPhase, RowEnd>(rows, x0);
            const sse_parity_values odd_values = values<below[EvenPhase], RowEnd>(rows + 1, x0);
            write(x0, even_values, odd_values);
        };
        for (int64_t x0 = first;; x0 = next(x0)) {
            if (x0 == last)
                return pair.template operator()<true>(x0);
            pair.template operator()<false>(x0);
        }
    }

    template <bool, class Next, class Write>
    [[gnu::always_inline]] static void row_pair_values(const uint8_t* const rows[6], int64_t first, int64_t last,
                                                       const parity_weights& even_row, const parity_weights&,
                                                       Next next, Write write)
    {
        switch (even_row.phase[0]) {
        case 0: return walk_pairs<0>(rows, first, last, next, write);
        case 1: return walk_pairs<1>(rows, first, last, next, write);
        case 2: return walk_pairs<2>(rows, first, last, next, write);
        default: return walk_pairs<3>(rows, first, last, next, write);
        }
    }
};

} // namespace

namespace kernels_sse {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YUGp"))
        run_matrix<sse_eval16, matrix_out::yugp>(dst, src, p, 16);
    else if (dst.fourcc == make_fourcc("RGB6"))
        run_matrix_plain_or_weighted<sse_plain16, sse_eval16, matrix_out::rgb6>(dst, src, p, 16);
    else
        run_matrix<sse_eval16, matrix_out::y16>(dst, src, p, 16);
}

void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (dst.fourcc == make_fourcc("YU8p"))
        run_matrix<sse_eval8_by_parity, matrix_out::yu8p>(dst, src, p, 32);
    else if (dst.fourcc == make_fourcc("BGR4"))
        run_matrix_plain_or_weighted<sse_plain8_by_parity, sse_eval8_by_parity, matrix_out::bgr4>(dst, src, p, 32);
    else
        run_matrix_plain_or_weighted<sse_plain8_by_parity, sse_eval8_by_parity, matrix_out::bgr3>(dst, src, p, 32);
}

void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_params& p)
{
    run_matrix_i420<sse_eval8>(dst, src, p, 36);
}

} // namespace kernels_sse
} // namespace img_pipe
