// Row routines of the 256-bit edge-directed demosaic, 32 pixels a block,
// giving the same bytes as the 128-bit routines. Compiled with AVX2/FMA and
// reached only through the AVX2 kernel set; every helper has internal
// linkage, so no baseline code can end up with these instructions.
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/simd_streaming_rows.h"

#include <cstring>
#include <immintrin.h>

namespace img_pipe {
namespace {

#define ORV_INLINE inline __attribute__((always_inline))

struct channels {
    __m256i b, g, r;
};

// Source bytes x-1, x and x+1 of one row for the 32 pixels of a block.
struct window {
    __m256i left, centre, right;
};

ORV_INLINE __m256i load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

ORV_INLINE __m256i absdiff(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

ORV_INLINE window load_inner(const uint8_t* row, int32_t x0)
{
    return {load(row + x0 - 1), load(row + x0), load(row + x0 + 1)};
}

// Block at 0: the window moved one byte up across the lane boundary with a
// zero entering at position -1, so nothing left of byte 0 is read.
ORV_INLINE window load_first(const uint8_t* row)
{
    const __m256i centre = load(row);
    const __m256i low_lane_up = _mm256_permute2x128_si256(centre, centre, 0x08);
    return {_mm256_alignr_epi8(centre, low_lane_up, 15), centre, load(row + 1)};
}

// Block at width-32: the window moved one byte down, a zero entering at the
// top, so nothing right of the last byte is read.
ORV_INLINE window load_last(const uint8_t* row, int32_t x0)
{
    const __m256i centre = load(row + x0);
    const __m256i high_lane_down = _mm256_permute2x128_si256(centre, centre, 0x81);
    return {load(row + x0 - 1), centre, _mm256_alignr_epi8(high_lane_down, centre, 1)};
}

constexpr bool even_is_green(bayer_row_type t)
{
    return t == bayer_row_type::gb_row || t == bayer_row_type::gr_row;
}

constexpr bool row_colour_is_blue(bayer_row_type t)
{
    return t == bayer_row_type::bg_row || t == bayer_row_type::gb_row;
}

template <bayer_row_type Type, bool Smooth>
ORV_INLINE channels interpolate(const window& a, const window& c, const window& b)
{
    const __m256i h_avg = _mm256_avg_epu8(c.left, c.right);
    const __m256i v_avg = _mm256_avg_epu8(a.centre, b.centre);
    const __m256i h_grad = absdiff(c.left, c.right);
    const __m256i v_grad = absdiff(a.centre, b.centre);
    const __m256i h_not_above_v = _mm256_cmpeq_epi8(_mm256_min_epu8(h_grad, v_grad), h_grad);
    const __m256i tie = _mm256_cmpeq_epi8(h_grad, v_grad);
    __m256i green_interp = _mm256_blendv_epi8(v_avg, h_avg, h_not_above_v);
    green_interp = _mm256_blendv_epi8(green_interp, _mm256_avg_epu8(h_avg, v_avg), tie);
    const __m256i diagonal = _mm256_avg_epu8(_mm256_avg_epu8(a.left, a.right), _mm256_avg_epu8(b.left, b.right));

    __m256i green_site = c.centre;
    if constexpr (Smooth) {
        const __m256i six = _mm256_set1_epi8(6);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i flat =
            _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_subs_epu8(absdiff(a.left, a.right), six), zero),
                             _mm256_cmpeq_epi8(_mm256_subs_epu8(absdiff(a.left, b.left), six), zero));
        green_site = _mm256_blendv_epi8(c.centre, _mm256_avg_epu8(c.centre, diagonal), flat);
    }

    const __m256i even = _mm256_set1_epi16(0x00FF);
    const __m256i non_green = even_is_green(Type) ? _mm256_xor_si256(even, _mm256_set1_epi8(-1)) : even;
    const __m256i green = _mm256_blendv_epi8(green_site, green_interp, non_green);
    const __m256i row_colour = _mm256_blendv_epi8(h_avg, c.centre, non_green);
    const __m256i other_colour = _mm256_blendv_epi8(v_avg, diagonal, non_green);
    if constexpr (row_colour_is_blue(Type))
        return {row_colour, green, other_colour};
    else
        return {other_colour, green, row_colour};
}

struct matrix_vectors {
    __m256i rg[3];
    __m256i b0[3];
};

ORV_INLINE matrix_vectors load_matrix(const demosaic_coefficients<16>& c)
{
    matrix_vectors m;
    const __m256i zero = _mm256_setzero_si256();
    for (int k = 0; k < 3; ++k) {
        const __m256i kr = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.k[3 * k]));
        const __m256i kg = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.k[3 * k + 1]));
        const __m256i kb = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.k[3 * k + 2]));
        m.rg[k] = _mm256_unpacklo_epi16(kr, kg);
        m.b0[k] = _mm256_unpacklo_epi16(kb, zero);
    }
    return m;
}

// The in-lane unpacks scatter the pixels over the lanes; the in-lane packs
// put them back in the same order.
ORV_INLINE channels apply_matrix(const channels& v, const matrix_vectors& m)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r_lo = _mm256_unpacklo_epi8(v.r, zero), r_hi = _mm256_unpackhi_epi8(v.r, zero);
    const __m256i g_lo = _mm256_unpacklo_epi8(v.g, zero), g_hi = _mm256_unpackhi_epi8(v.g, zero);
    const __m256i b_lo = _mm256_unpacklo_epi8(v.b, zero), b_hi = _mm256_unpackhi_epi8(v.b, zero);
    const __m256i rg[4] = {_mm256_unpacklo_epi16(r_lo, g_lo), _mm256_unpackhi_epi16(r_lo, g_lo),
                           _mm256_unpacklo_epi16(r_hi, g_hi), _mm256_unpackhi_epi16(r_hi, g_hi)};
    const __m256i b0[4] = {_mm256_unpacklo_epi16(b_lo, zero), _mm256_unpackhi_epi16(b_lo, zero),
                           _mm256_unpacklo_epi16(b_hi, zero), _mm256_unpackhi_epi16(b_hi, zero)};
    __m256i out[3];
    for (int k = 0; k < 3; ++k) {
        __m256i s[4];
        for (int q = 0; q < 4; ++q)
            s[q] = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_madd_epi16(rg[q], m.rg[k]), _mm256_madd_epi16(b0[q], m.b0[k])), 6);
        out[k] = _mm256_packus_epi16(_mm256_packs_epi32(s[0], s[1]), _mm256_packs_epi32(s[2], s[3]));
    }
    return {out[2], out[1], out[0]};
}

ORV_INLINE channels shuffle(const channels& v, __m256i index)
{
    return {_mm256_shuffle_epi8(v.b, index), _mm256_shuffle_epi8(v.g, index), _mm256_shuffle_epi8(v.r, index)};
}

// Pixel 0 := pixel 1 (both in the low lane).
ORV_INLINE channels replace_first_pixel(const channels& v)
{
    return shuffle(v, _mm256_setr_epi8(1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6,
                                       7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// Pixel 31 := pixel 30 (both in the high lane).
ORV_INLINE channels replace_last_pixel(const channels& v)
{
    return shuffle(v, _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7,
                                       8, 9, 10, 11, 12, 13, 14, 14));
}

template <bool Streaming>
ORV_INLINE void store(uint8_t* p, __m256i v)
{
    if constexpr (Streaming)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

template <bool Streaming>
ORV_INLINE void store_bgr4(uint8_t* dst, const channels& v)
{
    const __m256i alpha = _mm256_set1_epi8(-1);
    const __m256i bg_lo = _mm256_unpacklo_epi8(v.b, v.g), bg_hi = _mm256_unpackhi_epi8(v.b, v.g);
    const __m256i ra_lo = _mm256_unpacklo_epi8(v.r, alpha), ra_hi = _mm256_unpackhi_epi8(v.r, alpha);
    // Pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
    const __m256i p0 = _mm256_unpacklo_epi16(bg_lo, ra_lo);
    const __m256i p1 = _mm256_unpackhi_epi16(bg_lo, ra_lo);
    const __m256i p2 = _mm256_unpacklo_epi16(bg_hi, ra_hi);
    const __m256i p3 = _mm256_unpackhi_epi16(bg_hi, ra_hi);
    store<Streaming>(dst, _mm256_permute2x128_si256(p0, p1, 0x20));
    store<Streaming>(dst + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
    store<Streaming>(dst + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
    store<Streaming>(dst + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
}

// The row's last cache line, which its ordinary stores end in (and the next
// row's start may share): asked for at the row's start, it is in the cache
// when they come, instead of each of them waiting for it to be read.
ORV_INLINE void prefetch_last_line(uint8_t* dst, int32_t width)
{
    __builtin_prefetch(dst + 4 * static_cast<std::ptrdiff_t>(width) - 1, 1, 3);
}

// The pixels from `from` on of the block whose pixel 0 is at dst, pixel
// `from` starting a cache line: the whole lines among them streamed, the
// rest (under one line) with ordinary stores. An ordinary store into a line
// not in the cache waits for the line to be read first; the row's last line
// is the only one that shares its bytes with what lies after the row.
ORV_INLINE void store_bgr4_lines_from(uint8_t* dst, const channels& v, int32_t from)
{
    alignas(32) uint8_t pixels[128];
    store_bgr4<false>(pixels, v);
    int32_t x = from;
    for (; x + 16 <= 32; x += 16) {
        store<true>(dst + 4 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x)));
        store<true>(dst + 4 * x + 32, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 4 * x + 32)));
    }
    if (x < 32)
        std::memcpy(dst + 4 * x, pixels + 4 * x, static_cast<std::size_t>(4 * (32 - x)));
}

// Pixels from .. to-1 of the block whose pixel 0 is at dst, with ordinary
// stores and nothing outside them.
ORV_INLINE void store_bgr4_part(uint8_t* dst, const channels& v, int32_t from, int32_t to)
{
    if (from == 0 && to == 32)
        return store_bgr4<false>(dst, v);
    alignas(32) uint8_t pixels[128];
    store_bgr4<false>(pixels, v);
    std::memcpy(dst + 4 * from, pixels + 4 * from, static_cast<std::size_t>(4 * (to - from)));
}

struct bgr3_masks {
    alignas(16) int8_t mask[3][3][16];
};

constexpr bgr3_masks make_bgr3_masks()
{
    bgr3_masks m{};
    for (int out = 0; out < 3; ++out)
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 16; ++i) {
                const int j = 16 * out + i;
                m.mask[out][channel][i] = j % 3 == channel ? static_cast<int8_t>(j / 3) : int8_t{-128};
            }
    return m;
}

constexpr bgr3_masks bgr3_shuffle = make_bgr3_masks();

// 16 pixels of each lane into 48 bytes of B, G, R triples.
ORV_INLINE void store_bgr3_half(uint8_t* dst, __m128i b, __m128i g, __m128i r)
{
    for (int out = 0; out < 3; ++out) {
        const auto* m = bgr3_shuffle.mask[out];
        const __m128i bytes =
            _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                                      _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
                         _mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * out), bytes);
    }
}

ORV_INLINE void store_bgr3(uint8_t* dst, const channels& v)
{
    store_bgr3_half(dst, _mm256_castsi256_si128(v.b), _mm256_castsi256_si128(v.g), _mm256_castsi256_si128(v.r));
    store_bgr3_half(dst + 48, _mm256_extracti128_si256(v.b, 1), _mm256_extracti128_si256(v.g, 1),
                    _mm256_extracti128_si256(v.r, 1));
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

// Blocks at 0, 32, 64, ... up to width-33, then the block at width-32,
// which may rewrite pixels of the block before it with the same values.
// Ordinary stores: for rows where no pixel starts a cache line.
template <bayer_row_type Type, bool Matrix, bool Smooth>
void row_bgr4(const demosaic_row_lines& lines, int32_t width, int32_t,
              const demosaic_coefficients<16>& coefficients) noexcept
{
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    store_bgr4<false>(lines.dst, block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m));
    int32_t x0 = 32;
    for (; x0 <= width - 33; x0 += 32)
        store_bgr4<false>(lines.dst + 4 * x0, block<Type, Matrix, Smooth, block_kind::inner>(lines, x0, m));
    const int32_t last = width - 32;
    store_bgr4<false>(lines.dst + 4 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
}

// The head pixels 0 .. head-1 (head < 16, pixel `head` starts a cache line)
// from the block at 0 with ordinary stores; blocks of 32 pixels from `head`
// on, each two whole cache lines, streamed (a block at an odd column reads
// its row as the type of the other parity, BodyType); the pixels after the
// last whole block from the block at width-32, their whole lines streamed
// and the rest with ordinary stores into the row's last line, which is
// fetched at the row's start (ordinary stores into lines not in the cache
// cost 10-20 % of a 4096x3000 frame).
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth>
void row_bgr4_streamed(const demosaic_row_lines& lines, int32_t width, int32_t head,
                       const demosaic_coefficients<16>& coefficients) noexcept
{
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    prefetch_last_line(lines.dst, width);
    const int32_t last = width - 32;
    walk_streamed_row<32>(
        width, head,
        [&](int32_t count) {
            const channels v = block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m);
            if (count == 0)
                store_bgr4<true>(lines.dst, v);
            else
                store_bgr4_part(lines.dst, v, 0, count);
        },
        [&](int32_t x0) {
            store_bgr4<true>(lines.dst + 4 * x0, block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m));
        },
        [&](int32_t from) {
            store_bgr4_lines_from(lines.dst + 4 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m),
                                  from);
        });
}

// Bytes of the pixels one place later: byte 0 the last of `previous`
// (the block before's last pixel), then bytes 0-30 of `current`.
ORV_INLINE __m256i one_pixel_later(__m256i previous, __m256i current)
{
    return _mm256_alignr_epi8(current, _mm256_permute2x128_si256(previous, current, 0x21), 15);
}

// The streamed blocks of a shifted row (see row_bgr4_shifted) from `x0`
// on, `line` the aligned address of byte 4 * x0 - Shift; returns the pixel
// after the last whole block, with `green` and `red` holding its G and R in
// their last byte. An aligned 4-byte word of such a row holds the last
// Shift bytes of one pixel and the first 4 - Shift of the next: for Shift 1
// (A, B, G, R) of one pixel (alpha is the same for all), for 2 and 3 the
// channels of the pixel before moved in by one byte. So the words are the
// BGR4 interleave of other channel orders, at no cost for Shift 1 and one
// byte move per moved channel else.
template <int Shift, bayer_row_type BodyType, bool Matrix, bool Smooth>
ORV_INLINE int32_t stream_shifted_blocks(const demosaic_row_lines& lines, int32_t width, int32_t x0, uint8_t* line,
                                         __m256i& green, __m256i& red, const matrix_vectors& m)
{
    const __m256i alpha = _mm256_set1_epi8(-1);
    __m256i previous_red = red;
    // Shift 3: G and R move together, as the (G, R) pairs of the words'
    // first halves: pixels 0-7|16-23 and 8-15|24-31 of the block's pairs,
    // the second half's pairs moved in from the first's without crossing a
    // lane (one lane-crossing permute a block instead of two).
    __m256i previous_pairs_hi = _mm256_unpackhi_epi8(green, red);
    for (; x0 <= width - 33; x0 += 32, line += 128) {
        const channels v = block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m);
        // Each word: bytes first.a, first.b, second.a, second.b.
        __m256i first_lo, first_hi, second_a, second_b;
        if constexpr (Shift == 1) {
            first_lo = _mm256_unpacklo_epi8(alpha, v.b), first_hi = _mm256_unpackhi_epi8(alpha, v.b);
            second_a = v.g, second_b = v.r;
        } else if constexpr (Shift == 2) {
            const __m256i moved_red = one_pixel_later(previous_red, v.r);
            first_lo = _mm256_unpacklo_epi8(moved_red, alpha), first_hi = _mm256_unpackhi_epi8(moved_red, alpha);
            second_a = v.b, second_b = v.g;
            previous_red = v.r;
        } else {
            const __m256i pairs_lo = _mm256_unpacklo_epi8(v.g, v.r), pairs_hi = _mm256_unpackhi_epi8(v.g, v.r);
            first_lo =
                _mm256_alignr_epi8(pairs_lo, _mm256_permute2x128_si256(previous_pairs_hi, pairs_hi, 0x21), 14);
            first_hi = _mm256_alignr_epi8(pairs_hi, pairs_lo, 14);
            second_a = alpha, second_b = v.b;
            previous_pairs_hi = pairs_hi;
        }
        const __m256i second_lo = _mm256_unpacklo_epi8(second_a, second_b);
        const __m256i second_hi = _mm256_unpackhi_epi8(second_a, second_b);
        // Words of pixels 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
        const __m256i p0 = _mm256_unpacklo_epi16(first_lo, second_lo);
        const __m256i p1 = _mm256_unpackhi_epi16(first_lo, second_lo);
        const __m256i p2 = _mm256_unpacklo_epi16(first_hi, second_hi);
        const __m256i p3 = _mm256_unpackhi_epi16(first_hi, second_hi);
        store<true>(line, _mm256_permute2x128_si256(p0, p1, 0x20));
        store<true>(line + 32, _mm256_permute2x128_si256(p2, p3, 0x20));
        store<true>(line + 64, _mm256_permute2x128_si256(p0, p1, 0x31));
        store<true>(line + 96, _mm256_permute2x128_si256(p2, p3, 0x31));
    }
    // The G and R of the last pixel streamed, in the last byte.
    if constexpr (Shift == 3) {
        green = _mm256_set1_epi8(static_cast<char>(_mm256_extract_epi8(previous_pairs_hi, 30)));
        red = _mm256_set1_epi8(static_cast<char>(_mm256_extract_epi8(previous_pairs_hi, 31)));
    } else if constexpr (Shift == 2) {
        red = previous_red;
    }
    return x0;
}

// A row whose destination is 1 to 3 bytes past a multiple of 4, so that no
// pixel starts a cache line: the words from the first line boundary after
// pixel 0 are streamed as whole aligned lines (see stream_shifted_blocks);
// the bytes before (from the block at 0) and after the last whole block
// (from the block at width-32 and the last block's end) are written with
// ordinary stores. The blocks start at `start` (1..16, the pixel whose
// byte `shift` lies on the line boundary), read as BodyType when `start` is
// odd.
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth>
void row_bgr4_shifted(const demosaic_row_lines& lines, int32_t width, int32_t start,
                      const demosaic_coefficients<16>& coefficients) noexcept
{
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    prefetch_last_line(lines.dst, width);
    const auto shift = static_cast<int32_t>(reinterpret_cast<uintptr_t>(lines.dst) % 4);
    alignas(32) uint8_t first[128];
    store_bgr4<false>(first, block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m));
    std::memcpy(lines.dst, first, static_cast<std::size_t>(4 * start - shift));
    // G and R of pixel start-1, the first streamed word's moved-in bytes.
    __m256i green = _mm256_set1_epi8(static_cast<char>(first[4 * (start - 1) + 1]));
    __m256i red = _mm256_set1_epi8(static_cast<char>(first[4 * (start - 1) + 2]));
    uint8_t* const line = lines.dst + 4 * start - shift;
    int32_t x0 = start;
    switch (shift) {
    case 1:
        x0 = stream_shifted_blocks<1, BodyType, Matrix, Smooth>(lines, width, start, line, green, red, m);
        break;
    case 2:
        x0 = stream_shifted_blocks<2, BodyType, Matrix, Smooth>(lines, width, start, line, green, red, m);
        break;
    default:
        x0 = stream_shifted_blocks<3, BodyType, Matrix, Smooth>(lines, width, start, line, green, red, m);
        break;
    }
    // The rest: the last `shift` bytes of pixel x0-1 (of G, R, A), then
    // pixels x0 on from the block at width-32.
    uint8_t* const rest = lines.dst + 4 * x0 - shift;
    alignas(32) uint8_t bytes[4 + 128];
    const int32_t last = width - 32;
    store_bgr4<false>(bytes + 4, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
    // The tail's bytes from bytes + from: the block at width-32 holds pixel
    // x0-1 too (the same values as the block before) unless x0 is its first
    // pixel, whose `shift` bytes before it then come from that block.
    const int32_t from = 4 + 4 * (x0 - last) - shift;
    if (x0 == last) {
        bytes[1] = static_cast<uint8_t>(_mm256_extract_epi8(green, 31));
        bytes[2] = static_cast<uint8_t>(_mm256_extract_epi8(red, 31));
        bytes[3] = 0xFF;
    }
    // `rest` starts a cache line: its whole lines streamed, the last part
    // (under one line) with ordinary stores.
    const int32_t count = shift + 4 * (width - x0);
    int32_t done = 0;
    for (; done + 64 <= count; done += 64) {
        store<true>(rest + done, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from + done)));
        store<true>(rest + done + 32, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + from + done + 32)));
    }
    std::memcpy(rest + done, bytes + from + done, static_cast<std::size_t>(count - done));
}

template <bayer_row_type Type, bool Matrix, bool Smooth>
void row_bgr3(const demosaic_row_lines& lines, int32_t width, const demosaic_coefficients<16>& coefficients) noexcept
{
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    store_bgr3(lines.dst, block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m));
    int32_t x0 = 32;
    for (; x0 <= width - 33; x0 += 32)
        store_bgr3(lines.dst + 3 * x0, block<Type, Matrix, Smooth, block_kind::inner>(lines, x0, m));
    const int32_t last = width - 32;
    store_bgr3(lines.dst + 3 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
}

using row_fn = void (*)(const demosaic_row_lines&, int32_t, const demosaic_coefficients<16>&) noexcept;
using bgr4_row_fn = void (*)(const demosaic_row_lines&, int32_t, int32_t, const demosaic_coefficients<16>&) noexcept;

// [stores][matrix][smoothing]; stores: ordinary, streamed after an even
// head, streamed after an odd head, streamed shifted from an even start,
// streamed shifted from an odd start.
template <bayer_row_type Type>
constexpr bgr4_row_fn bgr4_routines[5][2][2] = {
    {{&row_bgr4<Type, false, false>, &row_bgr4<Type, false, true>},
     {&row_bgr4<Type, true, false>, &row_bgr4<Type, true, true>}},
    {{&row_bgr4_streamed<Type, Type, false, false>, &row_bgr4_streamed<Type, Type, false, true>},
     {&row_bgr4_streamed<Type, Type, true, false>, &row_bgr4_streamed<Type, Type, true, true>}},
    {{&row_bgr4_streamed<Type, from_odd_column(Type), false, false>,
      &row_bgr4_streamed<Type, from_odd_column(Type), false, true>},
     {&row_bgr4_streamed<Type, from_odd_column(Type), true, false>,
      &row_bgr4_streamed<Type, from_odd_column(Type), true, true>}},
    {{&row_bgr4_shifted<Type, Type, false, false>, &row_bgr4_shifted<Type, Type, false, true>},
     {&row_bgr4_shifted<Type, Type, true, false>, &row_bgr4_shifted<Type, Type, true, true>}},
    {{&row_bgr4_shifted<Type, from_odd_column(Type), false, false>,
      &row_bgr4_shifted<Type, from_odd_column(Type), false, true>},
     {&row_bgr4_shifted<Type, from_odd_column(Type), true, false>,
      &row_bgr4_shifted<Type, from_odd_column(Type), true, true>}},
};

// The first pixel from 1 on whose byte `address % 4` starts a cache line
// (1 .. 16) of a row at `address`, whose pixels never start one.
int32_t shifted_start(const uint8_t* row) noexcept
{
    const auto address = reinterpret_cast<uintptr_t>(row);
    const uintptr_t before_line = (address - address % 4) % streaming_line_bytes;
    const auto x = static_cast<int32_t>((streaming_line_bytes - before_line) % streaming_line_bytes / 4);
    return x == 0 ? 16 : x;
}

template <bayer_row_type Type>
constexpr row_fn bgr3_routines[2][2] = {
    {&row_bgr3<Type, false, false>, &row_bgr3<Type, false, true>},
    {&row_bgr3<Type, true, false>, &row_bgr3<Type, true, true>},
};

} // namespace

namespace kernels_avx2 {

void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<16>& coefficients) noexcept
{
    const int matrix = coefficients.color_matrix_enable != 0 ? 1 : 0;
    const int smooth = coefficients.green_smoothing != 0 ? 1 : 0;
    int32_t head = pixels_to_cache_line(lines.dst, 4);
    int stores = head < 0 ? 0 : 1 + head % 2;
    if (head < 0) {
        // Streamed shifted only where whole blocks follow the start.
        head = shifted_start(lines.dst);
        stores = head <= width - 33 ? 3 + head % 2 : 0;
    }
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
                      const demosaic_coefficients<16>& coefficients) noexcept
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

} // namespace kernels_avx2

} // namespace img_pipe
