// Row routines of the 128-bit edge-directed demosaic, 16 pixels a block.
// Compiled with SSSE3/SSE4.1 and reached only through the SSE kernel set, so
// this file defines nothing that baseline code could share: every helper has
// internal linkage.
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/simd_byte_means.h"
#include "img_pipe/simd_streaming_rows.h"

#include <cstring>
#include <immintrin.h>

namespace img_pipe {
namespace {

#define ORV_INLINE inline __attribute__((always_inline))

struct channels {
    __m128i b, g, r;
};

// Source bytes x-1, x and x+1 of one row for the 16 pixels of a block.
struct window {
    __m128i left, centre, right;
};

ORV_INLINE window load_inner(const uint8_t* row, int32_t x0)
{
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0 - 1)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0 + 1))};
}

// Block at 0: nothing left of byte 0 is read; pixel 0 is replaced later.
ORV_INLINE window load_first(const uint8_t* row)
{
    const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    return {_mm_slli_si128(centre, 1), centre, _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 1))};
}

// Block at width-16: nothing right of the last byte is read; the last pixel
// is replaced later.
ORV_INLINE window load_last(const uint8_t* row, int32_t x0)
{
    const __m128i centre = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0));
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x0 - 1)), centre, _mm_srli_si128(centre, 1)};
}

constexpr bool even_is_green(bayer_row_type t)
{
    return t == bayer_row_type::gb_row || t == bayer_row_type::gr_row;
}

constexpr bool row_colour_is_blue(bayer_row_type t)
{
    return t == bayer_row_type::bg_row || t == bayer_row_type::gb_row;
}

// The per-pixel formulas for 16 pixels starting at an even column; every
// mean truncates, as the portable kernel's shifts do.
template <bayer_row_type Type, bool Smooth>
ORV_INLINE channels interpolate(const window& a, const window& c, const window& b)
{
    // Where the diagonal mean comes in the source decides how many vectors
    // the compiler keeps live: first with smoothing, which reads it at every
    // site (3-4 % faster with the colour matrix), after the green estimate
    // without (2-3 % faster).
    __m128i diagonal{};
    if constexpr (Smooth)
        diagonal = mean_of_four(a.left, a.right, b.left, b.right);
    // The gradient is the half sum's `odd`: its low bit is the sum's.
    const byte_half_sum_128 h = half_sum_and_difference(c.left, c.right);
    const byte_half_sum_128 v = half_sum_and_difference(a.centre, b.centre);
    const __m128i h_grad = h.odd;
    const __m128i v_grad = v.odd;
    // Green at a non-green site: the mean along the flatter direction, and
    // where the gradients tie (h + v sums) >> 2. With p the pick preferring
    // the row and q the pick preferring the column, both are (p + q + o) >> 1,
    // o the low bit of the gradient: where they differ the gradients tie and
    // o is the common low bit of the two sums; elsewhere p = q.
    const __m128i flatter = _mm_min_epu8(h_grad, v_grad);
    const __m128i p = _mm_blendv_epi8(v.mean, h.mean, _mm_cmpeq_epi8(flatter, h_grad));
    const __m128i q = _mm_blendv_epi8(h.mean, v.mean, _mm_cmpeq_epi8(flatter, v_grad));
    const __m128i round_off = _mm_and_si128(_mm_andnot_si128(h_grad, _mm_xor_si128(p, q)), _mm_set1_epi8(1));
    const __m128i green_interp = _mm_sub_epi8(_mm_avg_epu8(p, q), round_off);
    if constexpr (!Smooth)
        diagonal = mean_of_four(a.left, a.right, b.left, b.right);

    __m128i green_site = c.centre;
    if constexpr (Smooth) {
        // Smoothed where the above-left diagonal differs from the
        // above-right and the below-left by at most 6 both: where neither
        // the larger of the two exceeds it by more than 6 nor it the smaller
        // (saturating differences, six operations for both tests). The
        // blend reads only the top bit of each byte, which the larger
        // excess + 121 (saturating) has exactly where it exceeds 6.
        const __m128i steep =
            _mm_adds_epu8(_mm_max_epu8(_mm_subs_epu8(_mm_max_epu8(a.right, b.left), a.left),
                                       _mm_subs_epu8(a.left, _mm_min_epu8(a.right, b.left))),
                          _mm_set1_epi8(121));
        // (4 centre + the four diagonals) >> 3 = (centre + (diagonals >> 2)) >> 1.
        green_site = _mm_blendv_epi8(mean_down(c.centre, diagonal), c.centre, steep);
    }

    // Bytes of the non-green sites of this row type.
    const __m128i even = _mm_set1_epi16(0x00FF);
    const __m128i non_green = even_is_green(Type) ? _mm_xor_si128(even, _mm_set1_epi8(-1)) : even;
    const __m128i green = _mm_blendv_epi8(green_site, green_interp, non_green);
    const __m128i row_colour = _mm_blendv_epi8(h.mean, c.centre, non_green);
    const __m128i other_colour = _mm_blendv_epi8(v.mean, diagonal, non_green);
    if constexpr (row_colour_is_blue(Type))
        return {row_colour, green, other_colour};
    else
        return {other_colour, green, row_colour};
}

// Colour-matrix coefficients as madd operands: (k0, k1) pairs for red and
// green, (k2, 0) for blue, per output channel.
struct matrix_vectors {
    __m128i rg[3];
    __m128i b0[3];
};

ORV_INLINE matrix_vectors load_matrix(const demosaic_coefficients<8>& c)
{
    matrix_vectors m;
    const __m128i zero = _mm_setzero_si128();
    #pragma GCC unroll 16
    for (int k = 0; k < 3; ++k) {
        const __m128i kr = _mm_load_si128(reinterpret_cast<const __m128i*>(c.k[3 * k]));
        const __m128i kg = _mm_load_si128(reinterpret_cast<const __m128i*>(c.k[3 * k + 1]));
        const __m128i kb = _mm_load_si128(reinterpret_cast<const __m128i*>(c.k[3 * k + 2]));
        m.rg[k] = _mm_unpacklo_epi16(kr, kg);
        m.b0[k] = _mm_unpacklo_epi16(kb, zero);
    }
    return m;
}

// Exact 32-bit sums, shifted right (toward minus infinity) and clamped to
// 0..255.
ORV_INLINE channels apply_matrix(const channels& v, const matrix_vectors& m)
{
    const __m128i zero = _mm_setzero_si128();
    // Red-green byte pairs widened to words: the (r, g) word pairs, two
    // operations fewer than widening each channel and pairing the words.
    const __m128i rg_lo = _mm_unpacklo_epi8(v.r, v.g), rg_hi = _mm_unpackhi_epi8(v.r, v.g);
    const __m128i b_lo = _mm_unpacklo_epi8(v.b, zero), b_hi = _mm_unpackhi_epi8(v.b, zero);
    const __m128i rg[4] = {_mm_unpacklo_epi8(rg_lo, zero), _mm_unpackhi_epi8(rg_lo, zero),
                           _mm_unpacklo_epi8(rg_hi, zero), _mm_unpackhi_epi8(rg_hi, zero)};
    const __m128i b0[4] = {_mm_unpacklo_epi16(b_lo, zero), _mm_unpackhi_epi16(b_lo, zero),
                           _mm_unpacklo_epi16(b_hi, zero), _mm_unpackhi_epi16(b_hi, zero)};
    // The sums are narrowed to 16 bits with saturation before the shift:
    // a sum beyond the 16-bit range gives 511 or -512, which the byte pack
    // clamps to 255 or 0 as it would the sum's own shifted value, so the
    // bytes are the same with half the shifts.
    __m128i out[3];
    #pragma GCC unroll 16
    for (int k = 0; k < 3; ++k) {
        __m128i s[4];
        #pragma GCC unroll 16
        for (int q = 0; q < 4; ++q)
            s[q] = _mm_add_epi32(_mm_madd_epi16(rg[q], m.rg[k]), _mm_madd_epi16(b0[q], m.b0[k]));
        out[k] = _mm_packus_epi16(_mm_srai_epi16(_mm_packs_epi32(s[0], s[1]), 6),
                                  _mm_srai_epi16(_mm_packs_epi32(s[2], s[3]), 6));
    }
    return {out[2], out[1], out[0]};
}

ORV_INLINE channels replace_first_pixel(const channels& v)
{
    const __m128i index = _mm_setr_epi8(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return {_mm_shuffle_epi8(v.b, index), _mm_shuffle_epi8(v.g, index), _mm_shuffle_epi8(v.r, index)};
}

ORV_INLINE channels replace_last_pixel(const channels& v)
{
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14);
    return {_mm_shuffle_epi8(v.b, index), _mm_shuffle_epi8(v.g, index), _mm_shuffle_epi8(v.r, index)};
}

template <bool Streaming>
ORV_INLINE void store(uint8_t* p, __m128i v)
{
    if constexpr (Streaming)
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

template <bool Streaming>
ORV_INLINE void store_bgr4(uint8_t* dst, const channels& v)
{
    const __m128i alpha = _mm_set1_epi8(-1);
    const __m128i bg_lo = _mm_unpacklo_epi8(v.b, v.g), bg_hi = _mm_unpackhi_epi8(v.b, v.g);
    const __m128i ra_lo = _mm_unpacklo_epi8(v.r, alpha), ra_hi = _mm_unpackhi_epi8(v.r, alpha);
    store<Streaming>(dst, _mm_unpacklo_epi16(bg_lo, ra_lo));
    store<Streaming>(dst + 16, _mm_unpackhi_epi16(bg_lo, ra_lo));
    store<Streaming>(dst + 32, _mm_unpacklo_epi16(bg_hi, ra_hi));
    store<Streaming>(dst + 48, _mm_unpackhi_epi16(bg_hi, ra_hi));
}

// Pixels from .. to-1 of the block whose pixel 0 is at dst, with ordinary
// stores and nothing outside them.
ORV_INLINE void store_bgr4_part(uint8_t* dst, const channels& v, int32_t from, int32_t to)
{
    if (from == 0 && to == 16)
        return store_bgr4<false>(dst, v);
    alignas(16) uint8_t pixels[64];
    store_bgr4<false>(pixels, v);
    std::memcpy(dst + 4 * from, pixels + 4 * from, static_cast<std::size_t>(4 * (to - from)));
}

// Shuffle indices that place 16 pixels' B, G, R bytes into 48 bytes of
// triples from the blue-green pairs and from red: output vector `out`
// takes its blue and green bytes from pair vector `out` (pixels 0-7,
// pixels 5-12 from byte 10 of the low pairs on, pixels 8-15) and its red
// bytes from the red vector. 12 operations, where a shuffle of each
// channel into each output vector takes 15.
struct bgr3_masks {
    alignas(16) int8_t pairs[3][16];
    alignas(16) int8_t red[3][16];
};

constexpr bgr3_masks make_bgr3_masks()
{
    constexpr int first_pair_pixel[3] = {0, 5, 8};
    bgr3_masks m{};
    #pragma GCC unroll 16
    for (int out = 0; out < 3; ++out)
        #pragma GCC unroll 16
        for (int i = 0; i < 16; ++i) {
            const int pixel = (16 * out + i) / 3;
            const int channel = (16 * out + i) % 3;
            m.pairs[out][i] =
                channel == 2 ? int8_t{-128} : static_cast<int8_t>(2 * (pixel - first_pair_pixel[out]) + channel);
            m.red[out][i] = channel == 2 ? static_cast<int8_t>(pixel) : int8_t{-128};
        }
    return m;
}

constexpr bgr3_masks bgr3_shuffle = make_bgr3_masks();

ORV_INLINE void store_bgr3(uint8_t* dst, const channels& v)
{
    const __m128i bg_lo = _mm_unpacklo_epi8(v.b, v.g);
    const __m128i bg_hi = _mm_unpackhi_epi8(v.b, v.g);
    const __m128i pairs[3] = {bg_lo, _mm_alignr_epi8(bg_hi, bg_lo, 10), bg_hi};
    #pragma GCC unroll 16
    for (int out = 0; out < 3; ++out) {
        const __m128i bytes = _mm_or_si128(
            _mm_shuffle_epi8(pairs[out], _mm_load_si128(reinterpret_cast<const __m128i*>(bgr3_shuffle.pairs[out]))),
            _mm_shuffle_epi8(v.r, _mm_load_si128(reinterpret_cast<const __m128i*>(bgr3_shuffle.red[out]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * out), bytes);
    }
}

enum class block_kind { first, inner, last };

template <bayer_row_type Type, bool Matrix, bool Smooth, block_kind Kind>
ORV_INLINE channels block(const demosaic_row_lines& lines, int32_t x0, const matrix_vectors& m)
{
    window a, c, b;
    if constexpr (Kind == block_kind::first) {
        a = load_first(lines.above);
        c = load_first(lines.current);
        b = load_first(lines.below);
    } else if constexpr (Kind == block_kind::inner) {
        a = load_inner(lines.above, x0);
        c = load_inner(lines.current, x0);
        b = load_inner(lines.below, x0);
    } else {
        a = load_last(lines.above, x0);
        c = load_last(lines.current, x0);
        b = load_last(lines.below, x0);
    }
    channels v = interpolate<Type, Smooth>(a, c, b);
    if constexpr (Matrix)
        v = apply_matrix(v, m);
    if constexpr (Kind == block_kind::first)
        v = replace_first_pixel(v);
    else if constexpr (Kind == block_kind::last)
        v = replace_last_pixel(v);
    return v;
}

// Blocks at 0, 16, 32, ... up to width-17 (each needs the byte right of
// its last pixel), then the block at width-16, which may rewrite pixels of
// the block before it with the same values. Ordinary stores: for rows where
// no pixel starts a cache line, and for rows with the colour matrix.
template <bayer_row_type Type, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr4(const demosaic_row_lines& row_lines, int32_t width, int32_t,
              const demosaic_coefficients<8>& coefficients) noexcept
{
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    store_bgr4<false>(lines.dst, block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m));
    int32_t x0 = 16;
    for (; x0 <= width - 17; x0 += 16)
        store_bgr4<false>(lines.dst + 4 * x0, block<Type, Matrix, Smooth, block_kind::inner>(lines, x0, m));
    const int32_t last = width - 16;
    store_bgr4<false>(lines.dst + 4 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
}

// The head pixels 0 .. head-1 (head < 16, pixel `head` starts a cache line)
// from the block at 0 with ordinary stores; blocks of 16 pixels from `head`
// on, each one whole cache line, streamed (a block at an odd column reads
// its row as the type of the other parity, BodyType); the pixels after the
// last whole block from the block at width-16 with ordinary stores, also
// when that block starts a line (a row ending in ordinary stores measured
// 5-10 % faster than one streamed to its end).
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr4_streamed(const demosaic_row_lines& row_lines, int32_t width, int32_t head,
                       const demosaic_coefficients<8>& coefficients) noexcept
{
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    const int32_t last = width - 16;
    walk_streamed_row<16>(
        width, head,
        [&](int32_t count) {
            const channels v = block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m);
            if (count == 0)
                store_bgr4<true>(lines.dst, v);
            else
                store_bgr4_part(lines.dst, v, 0, count);
        },
        [&](int32_t x0) {
            prefetch_page_ahead(lines.dst + 4 * x0);
            store_bgr4<true>(lines.dst + 4 * x0, block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m));
        },
        [&](int32_t from) {
            store_bgr4_part(lines.dst + 4 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m), from,
                            16);
        });
}

template <bayer_row_type Type, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr3(const demosaic_row_lines& row_lines, int32_t width, const demosaic_coefficients<8>& coefficients) noexcept
{
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    store_bgr3(lines.dst, block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m));
    int32_t x0 = 16;
    for (; x0 <= width - 17; x0 += 16)
        store_bgr3(lines.dst + 3 * x0, block<Type, Matrix, Smooth, block_kind::inner>(lines, x0, m));
    const int32_t last = width - 16;
    store_bgr3(lines.dst + 3 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
}

using row_fn = void (*)(const demosaic_row_lines&, int32_t, const demosaic_coefficients<8>&) noexcept;
using bgr4_row_fn = void (*)(const demosaic_row_lines&, int32_t, int32_t, const demosaic_coefficients<8>&) noexcept;

// [stores][matrix][smoothing]; stores: ordinary, streamed after an even
// head, streamed after an odd head. Rows with the colour matrix keep
// ordinary stores wherever they start: they write at a third of the plain
// rows' rate, so the destination reads that streaming saves do not bound
// them, and streamed they measured 3-11 % slower (1920x1200 and 4096x3000).
template <bayer_row_type Type>
constexpr bgr4_row_fn bgr4_routines[3][2][2] = {
    {{&row_bgr4<Type, false, false>, &row_bgr4<Type, false, true>},
     {&row_bgr4<Type, true, false>, &row_bgr4<Type, true, true>}},
    {{&row_bgr4_streamed<Type, Type, false, false>, &row_bgr4_streamed<Type, Type, false, true>},
     {&row_bgr4<Type, true, false>, &row_bgr4<Type, true, true>}},
    {{&row_bgr4_streamed<Type, from_odd_column(Type), false, false>,
      &row_bgr4_streamed<Type, from_odd_column(Type), false, true>},
     {&row_bgr4<Type, true, false>, &row_bgr4<Type, true, true>}},
};

template <bayer_row_type Type>
constexpr row_fn bgr3_routines[2][2] = {
    {&row_bgr3<Type, false, false>, &row_bgr3<Type, false, true>},
    {&row_bgr3<Type, true, false>, &row_bgr3<Type, true, true>},
};

} // namespace

namespace kernels_sse {

void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept
{
    const int matrix = coefficients.color_matrix_enable != 0 ? 1 : 0;
    const int smooth = coefficients.green_smoothing != 0 ? 1 : 0;
    const int32_t head = pixels_to_cache_line(lines.dst, 4);
    const int stores = head < 0 ? 0 : 1 + head % 2;
    switch (type) {
    case bayer_row_type::bg_row:
        return bgr4_routines<bayer_row_type::bg_row>[stores][matrix][smooth](lines, width, head, coefficients);
    case bayer_row_type::gb_row:
        return bgr4_routines<bayer_row_type::gb_row>[stores][matrix][smooth](lines, width, head, coefficients);
    case bayer_row_type::gr_row:
        return bgr4_routines<bayer_row_type::gr_row>[stores][matrix][smooth](lines, width, head, coefficients);
    case bayer_row_type::rg_row:
        return bgr4_routines<bayer_row_type::rg_row>[stores][matrix][smooth](lines, width, head, coefficients);
    }
}

void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<8>& coefficients) noexcept
{
    const int matrix = coefficients.color_matrix_enable != 0 ? 1 : 0;
    const int smooth = coefficients.green_smoothing != 0 ? 1 : 0;
    switch (type) {
    case bayer_row_type::bg_row:
        return bgr3_routines<bayer_row_type::bg_row>[matrix][smooth](lines, width, coefficients);
    case bayer_row_type::gb_row:
        return bgr3_routines<bayer_row_type::gb_row>[matrix][smooth](lines, width, coefficients);
    case bayer_row_type::gr_row:
        return bgr3_routines<bayer_row_type::gr_row>[matrix][smooth](lines, width, coefficients);
    case bayer_row_type::rg_row:
        return bgr3_routines<bayer_row_type::rg_row>[matrix][smooth](lines, width, coefficients);
    }
}

} // namespace kernels_sse

} // namespace img_pipe
