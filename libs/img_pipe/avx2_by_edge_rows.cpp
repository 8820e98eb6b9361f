// Row routines of the 256-bit edge-directed demosaic, 32 pixels a block,
// giving the same bytes as the 128-bit routines. Compiled with AVX2/FMA and
// reached only through the AVX2 kernel set; every helper has internal
// linkage, so no baseline code can end up with these instructions.
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/simd_byte_means.h"
#include "img_pipe/simd_streaming_rows.h"

#include <cstddef>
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

// Every mean truncates, as the portable kernel's shifts do.
template <bayer_row_type Type, bool Smooth>
ORV_INLINE channels interpolate(const window& a, const window& c, const window& b)
{
    // The gradient is the half sum's `odd`: its low bit is the sum's.
    const byte_half_sum_256 h = half_sum_and_difference(c.left, c.right);
    const byte_half_sum_256 v = half_sum_and_difference(a.centre, b.centre);
    const __m256i h_grad = h.odd;
    const __m256i v_grad = v.odd;
    const __m256i h_avg = h.mean;
    const __m256i v_avg = v.mean;
    const __m256i h_not_above_v = _mm256_cmpeq_epi8(_mm256_min_epu8(h_grad, v_grad), h_grad);
    const __m256i tie = _mm256_cmpeq_epi8(h_grad, v_grad);
    __m256i green_interp = _mm256_blendv_epi8(v_avg, h_avg, h_not_above_v);
    // Where the gradients tie, |l - r| = |u - d|: both sums have its parity.
    green_interp = _mm256_blendv_epi8(green_interp, mean_of_sums_of_one_parity(h, v), tie);
    const __m256i diagonal = mean_of_four(a.left, a.right, b.left, b.right);

    __m256i green_site = c.centre;
    if constexpr (Smooth) {
        // Smoothed where the above-left diagonal differs from the
        // above-right and the below-left by at most 6 both: where neither
        // the larger of the two exceeds it by more than 6 nor it the smaller
        // (saturating differences, six operations for both tests), one test
        // on the larger excess with its constant used once (a memory
        // operand, not a register held across the loop). The blend reads
        // only the top bit of each byte, which the larger excess + 121
        // (saturating) has exactly where it exceeds 6.
        const __m256i above = _mm256_max_epu8(
            _mm256_subs_epu8(_mm256_max_epu8(a.right, b.left), a.left),
            _mm256_subs_epu8(a.left, _mm256_min_epu8(a.right, b.left)));
        const __m256i steep = _mm256_adds_epu8(above, _mm256_set1_epi8(121));
        // (4 centre + the four diagonals) >> 3 = (centre + (diagonals >> 2)) >> 1.
        green_site = _mm256_blendv_epi8(mean_down(c.centre, diagonal), c.centre, steep);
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
    #pragma GCC unroll 16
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
    // Red-green byte pairs widened to words: the (r, g) word pairs, two
    // operations fewer than widening each channel and pairing the words.
    const __m256i rg_lo = _mm256_unpacklo_epi8(v.r, v.g), rg_hi = _mm256_unpackhi_epi8(v.r, v.g);
    const __m256i b_lo = _mm256_unpacklo_epi8(v.b, zero), b_hi = _mm256_unpackhi_epi8(v.b, zero);
    const __m256i rg[4] = {_mm256_unpacklo_epi8(rg_lo, zero), _mm256_unpackhi_epi8(rg_lo, zero),
                           _mm256_unpacklo_epi8(rg_hi, zero), _mm256_unpackhi_epi8(rg_hi, zero)};
    const __m256i b0[4] = {_mm256_unpacklo_epi16(b_lo, zero), _mm256_unpackhi_epi16(b_lo, zero),
                           _mm256_unpacklo_epi16(b_hi, zero), _mm256_unpackhi_epi16(b_hi, zero)};
    // The sums are narrowed to 16 bits with saturation before the shift:
    // a sum beyond the 16-bit range gives 511 or -512, which the byte pack
    // clamps to 255 or 0 as it would the sum's own shifted value, so the
    // bytes are the same with half the shifts.
    __m256i out[3];
    #pragma GCC unroll 16
    for (int k = 0; k < 3; ++k) {
        __m256i s[4];
        #pragma GCC unroll 16
        for (int q = 0; q < 4; ++q)
            s[q] = _mm256_add_epi32(_mm256_madd_epi16(rg[q], m.rg[k]), _mm256_madd_epi16(b0[q], m.b0[k]));
        out[k] = _mm256_packus_epi16(_mm256_srai_epi16(_mm256_packs_epi32(s[0], s[1]), 6),
                                     _mm256_srai_epi16(_mm256_packs_epi32(s[2], s[3]), 6));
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

// The 128 bytes of 32 four-byte groups in order in four vectors.
struct bgr4_bytes {
    __m256i part[4];
};

// Groups of bytes 0, 1 from lo01/hi01 (the 16-bit pairs of groups 0-7|16-23
// and 8-15|24-31) and bytes 2, 3 from lo23/hi23 (likewise).
ORV_INLINE bgr4_bytes interleave_pairs(__m256i lo01, __m256i hi01, __m256i lo23, __m256i hi23)
{
    // Groups 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31.
    const __m256i p0 = _mm256_unpacklo_epi16(lo01, lo23);
    const __m256i p1 = _mm256_unpackhi_epi16(lo01, lo23);
    const __m256i p2 = _mm256_unpacklo_epi16(hi01, hi23);
    const __m256i p3 = _mm256_unpackhi_epi16(hi01, hi23);
    return {{_mm256_permute2x128_si256(p0, p1, 0x20), _mm256_permute2x128_si256(p2, p3, 0x20),
             _mm256_permute2x128_si256(p0, p1, 0x31), _mm256_permute2x128_si256(p2, p3, 0x31)}};
}

// Groups of bytes c0[i], c1[i], c2[i], c3[i].
ORV_INLINE bgr4_bytes interleave_bytes(__m256i c0, __m256i c1, __m256i c2, __m256i c3)
{
    return interleave_pairs(_mm256_unpacklo_epi8(c0, c1), _mm256_unpackhi_epi8(c0, c1), _mm256_unpacklo_epi8(c2, c3),
                            _mm256_unpackhi_epi8(c2, c3));
}

ORV_INLINE __m256i opaque()
{
    return _mm256_set1_epi8(-1);
}

template <bool Streaming>
ORV_INLINE void store_bgr4(uint8_t* dst, const channels& v)
{
    const bgr4_bytes bytes = interleave_bytes(v.b, v.g, v.r, opaque());
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i)
        store<Streaming>(dst + 32 * i, bytes.part[i]);
}

// The row's last cache line, which its ordinary stores end in (and the next
// row's start may share): asked for at the row's start, it is in the cache
// when they come, instead of each of them waiting for it to be read.
ORV_INLINE void prefetch_last_line(uint8_t* dst, std::ptrdiff_t row_bytes)
{
    __builtin_prefetch(dst + row_bytes - 1, 1, 3);
}

// n bytes (sizeof(Word) <= n <= 2 * sizeof(Word)) from `from` to `to`:
// the first and the last Word, overlapping.
template <class Word>
ORV_INLINE void copy_ends(uint8_t* to, const uint8_t* from, int32_t n)
{
    constexpr auto size = static_cast<int32_t>(sizeof(Word));
    Word low, high;
    std::memcpy(&low, from, sizeof(Word));
    std::memcpy(&high, from + n - size, sizeof(Word));
    std::memcpy(to, &low, sizeof(Word));
    std::memcpy(to + n - size, &high, sizeof(Word));
}

// Up to 64 bytes from `from` to `to` with ordinary stores and nothing
// outside them (no library call, no byte loop; a row's head and tail need
// one each).
ORV_INLINE void copy_short(uint8_t* to, const uint8_t* from, int32_t n)
{
    if (n >= 32)
        copy_ends<__m256i>(to, from, n);
    else if (n >= 16)
        copy_ends<__m128i>(to, from, n);
    else if (n >= 8)
        copy_ends<uint64_t>(to, from, n);
    else if (n >= 4)
        copy_ends<uint32_t>(to, from, n);
    else if (n >= 2)
        copy_ends<uint16_t>(to, from, n);
    else if (n == 1)
        *to = *from;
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
    copy_short(dst + 4 * x, pixels + 4 * x, 4 * (32 - x));
}

// Pixels 0 .. count-1 (count < 16) of the block whose pixel 0 is at dst,
// with ordinary stores and nothing after them.
ORV_INLINE void store_bgr4_head(uint8_t* dst, const channels& v, int32_t count)
{
    alignas(32) uint8_t pixels[128];
    store_bgr4<false>(pixels, v);
    copy_short(dst, pixels, 4 * count);
}

// `lines` whole cache lines from `from` (any alignment) to the destination
// line `to` on with streaming stores.
ORV_INLINE void stream_lines(uint8_t* to, const uint8_t* from, int32_t lines)
{
    for (int32_t i = 0; i < 2 * lines; ++i)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to) + i,
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from) + i));
}

// Shuffle indices that place 16 pixels' B, G, R bytes into 48 bytes of
// triples from the blue-green pairs and from red: output vector `out`
// takes its blue and green bytes from pair vector `out` (pixels 0-7,
// pixels 5-12 from byte 10 of the low pairs on, pixels 8-15) and its red
// bytes from the red vector. The same in both lanes, each lane's 16 pixels
// giving its own 48 bytes.
struct bgr3_masks {
    alignas(32) int8_t pairs[3][32];
    alignas(32) int8_t red[3][32];
};

constexpr bgr3_masks make_bgr3_masks()
{
    constexpr int first_pair_pixel[3] = {0, 5, 8};
    bgr3_masks m{};
    #pragma GCC unroll 16
    for (int out = 0; out < 3; ++out)
        #pragma GCC unroll 16
        for (int i = 0; i < 32; ++i) {
            const int pixel = (16 * out + i % 16) / 3;
            const int channel = (16 * out + i % 16) % 3;
            m.pairs[out][i] =
                channel == 2 ? int8_t{-128} : static_cast<int8_t>(2 * (pixel - first_pair_pixel[out]) + channel);
            m.red[out][i] = channel == 2 ? static_cast<int8_t>(pixel) : int8_t{-128};
        }
    return m;
}

constexpr bgr3_masks bgr3_shuffle = make_bgr3_masks();

// The 96 bytes of 32 pixels: each lane's 48 bytes made in place (lane 0
// bytes 0-47, lane 1 bytes 48-95, 16 a vector), then the halves put in
// order with three lane permutes: 15 operations and three stores, where
// a shuffle of each channel into each 16-byte output took 33 and six.
template <bool Streaming = false>
ORV_INLINE void store_bgr3(uint8_t* dst, const channels& v)
{
    const __m256i bg_lo = _mm256_unpacklo_epi8(v.b, v.g);
    const __m256i bg_hi = _mm256_unpackhi_epi8(v.b, v.g);
    const __m256i pairs[3] = {bg_lo, _mm256_alignr_epi8(bg_hi, bg_lo, 10), bg_hi};
    __m256i bytes[3];
    #pragma GCC unroll 16
    for (int out = 0; out < 3; ++out)
        bytes[out] = _mm256_or_si256(
            _mm256_shuffle_epi8(pairs[out], _mm256_load_si256(reinterpret_cast<const __m256i*>(bgr3_shuffle.pairs[out]))),
            _mm256_shuffle_epi8(v.r, _mm256_load_si256(reinterpret_cast<const __m256i*>(bgr3_shuffle.red[out]))));
    store<Streaming>(dst, _mm256_permute2x128_si256(bytes[0], bytes[1], 0x20));
    store<Streaming>(dst + 32, _mm256_permute2x128_si256(bytes[2], bytes[0], 0x30));
    store<Streaming>(dst + 64, _mm256_permute2x128_si256(bytes[1], bytes[2], 0x31));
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

// The head pixels 0 .. head-1 (head < 16, pixel `head` starts a cache line)
// from the block at 0 with ordinary stores; blocks of 32 pixels from `head`
// on, each two whole cache lines, streamed (a block at an odd column reads
// its row as the type of the other parity, BodyType); the pixels after the
// last whole block from the block at width-32, their whole lines streamed
// and the rest with ordinary stores into the row's last line, which is
// fetched at the row's start (ordinary stores into lines not in the cache
// cost 10-20 % of a 4096x3000 frame).
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr4_streamed(const demosaic_row_lines& row_lines, int32_t width, int32_t head,
                       const demosaic_coefficients<16>& coefficients) noexcept
{
    // A copy the stores cannot alias, kept in registers (else each block
    // reloads the four row addresses).
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    prefetch_last_line(lines.dst, 4 * static_cast<std::ptrdiff_t>(width));
    const int32_t last = width - 32;
    walk_streamed_row<32>(
        width, head,
        [&](int32_t count) {
            const channels v = block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m);
            if (count == 0)
                store_bgr4<true>(lines.dst, v);
            else
                store_bgr4_head(lines.dst, v, count);
        },
        [&](int32_t x0) {
            prefetch_page_ahead(lines.dst + 4 * x0);
            store_bgr4<true>(lines.dst + 4 * x0, block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m));
        },
        [&](int32_t from) {
            store_bgr4_lines_from(lines.dst + 4 * last, block<Type, Matrix, Smooth, block_kind::last>(lines, last, m),
                                  from);
        });
}

// A row 4 - Shift bytes past a multiple of 4 (Shift 2-3: the byte of a
// pixel its cache-line boundaries fall on; Shift 1 in row_bgr4_blue_moved
// below) is streamed in units of 128
// bytes from a cache-line boundary, each starting at byte Shift of a
// pixel: four-byte groups of the last 4 - Shift bytes of pixel x-1 and the
// first Shift bytes of pixel x, for the 32 pixels x of a block (`held`),
// the bytes of pixel x-1 that are the block before's kept here. The
// channels are moved a pixel in registers (two shuffles at most a block)
// instead of the bytes through memory (storing the blocks at their bytes'
// places in an aligned buffer and streaming its lines out cost 15-30 % of
// a 4096x3000 frame: split stores, and loads of bytes not yet stored
// whole). Nothing of a later block is needed, so a unit is streamed as soon
// as its block is made and nothing is held across the making of the next:
// the loop keeps every vector in a register. The shuffles that move the
// pixel are all these rows cost over a row on a line (the stores' place in
// memory costs nothing: made into one cached line instead of streamed, the
// rows lose as much): 2-4 % (Shift 3) and 6-9 % (Shift 2) of a frame
// against rows on a line on an AMD Zen 3 under load.
template <int Shift>
struct shifted_groups;

// R of pixel x-1 (red moved up a byte, the block before's last entering),
// alpha, B, G of pixel x.
template <>
struct shifted_groups<2> {
    __m256i red_before;
    // Red of the first block's pixel `pixel` (< 16) in every byte.
    ORV_INLINE void start(const channels& first, int32_t pixel)
    {
        red_before = _mm256_broadcastsi128_si256(
            _mm_shuffle_epi8(_mm256_castsi256_si128(first.r), _mm_set1_epi8(static_cast<char>(pixel))));
    }
    ORV_INLINE bgr4_bytes of(const channels& held)
    {
        const __m256i red = _mm256_alignr_epi8(held.r, _mm256_permute2x128_si256(red_before, held.r, 0x21), 15);
        red_before = held.r;
        return interleave_bytes(red, opaque(), held.b, held.g);
    }
};

// Alpha of pixel x-1, then B, G, R of pixel x: no byte of another block.
template <>
struct shifted_groups<3> {
    ORV_INLINE void start(const channels&, int32_t) {}
    ORV_INLINE bgr4_bytes of(const channels& held)
    {
        return interleave_bytes(opaque(), held.b, held.g, held.r);
    }
};

// A row 4 - Shift bytes past a multiple of 4 (Shift 2-3), where no pixel
// starts a cache line: its first line boundary falls in pixel x_b, byte
// Shift.
// Blocks of 32 pixels from x_b + 1 on (of BodyType's parity) give a unit
// each (shifted_groups), streamed with aligned stores. The bytes before the
// first line boundary and in the row's last line, which it shares with what
// lies before and after it, get ordinary stores; the lines after the last
// unit come from a copy of the last block made and the row's last block.
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth, int Shift>
[[gnu::flatten]] void row_bgr4_shifted(const demosaic_row_lines& row_lines, int32_t width, int32_t,
                      const demosaic_coefficients<16>& coefficients) noexcept
{
    // A copy the stores cannot alias, kept in registers.
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    uint8_t* const dst = lines.dst;
    prefetch_last_line(dst, 4 * static_cast<std::ptrdiff_t>(width));
    const int32_t head_bytes = bytes_to_cache_line(dst);
    const int32_t boundary_pixel = head_bytes / 4;
    const int32_t x_first = boundary_pixel + 1;
    shifted_groups<Shift> groups;
    channels held;
    {
        const channels first = block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m);
        alignas(32) uint8_t head[128];
        store_bgr4<false>(head, first);
        copy_short(dst, head, head_bytes);
        groups.start(first, boundary_pixel);
        held = block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x_first, m);
    }
    uint8_t* out = dst + head_bytes;
    const auto stream_unit = [&](const bgr4_bytes& bytes) {
        #pragma GCC unroll 16
        for (int i = 0; i < 4; ++i)
            store<true>(out + 32 * i, bytes.part[i]);
        out += 128;
    };
    int32_t x0 = x_first + 32;
    stream_unit(groups.of(held));
    for (; x0 <= width - 33; x0 += 32) {
        prefetch_page_ahead(out);
        held = block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m);
        stream_unit(groups.of(held));
    }
    // The row from `held` on (64 pixels at most, those past it in the block
    // at width-32) from `out` on.
    const int32_t done = x0 - 32;
    alignas(32) uint8_t tail[256];
    store_bgr4<false>(tail, held);
    const int32_t last = width - 32;
    store_bgr4<false>(tail + 4 * (last - done), block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
    uint8_t* const end = dst + 4 * static_cast<std::ptrdiff_t>(width);
    const uint8_t* from = tail + 124 + Shift;
    for (; end - out >= 64; out += 64, from += 64)
        stream_lines(out, from, 1);
    copy_short(out, from, static_cast<int32_t>(end - out));
}

// A row 3 bytes past a multiple of 4, where each cache-line boundary falls
// after the blue byte of a pixel: units of four-byte groups of G, R, alpha
// of pixel y and B of pixel y+1, for the 32 pixels y of a block from the
// boundary pixel on (of BodyType's parity; the row's first block when that
// pixel is 0), streamed when the next block is made, whose first blue byte
// the unit ends with. Moving the blue bytes down a pixel takes two
// operations a block; moving the green-red pairs up a pixel instead (the
// way the other two shifts go) took three, and these rows lost 11-15 % of a
// frame against rows on a line where they now lose 5-9 % (1920x1200 and
// 4096x3000, AMD Zen 3 under load).
// The bytes before the first line boundary and in the row's last line get
// ordinary stores, as in row_bgr4_shifted.
template <bayer_row_type Type, bayer_row_type BodyType, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr4_blue_moved(const demosaic_row_lines& row_lines, int32_t width, int32_t,
                                          const demosaic_coefficients<16>& coefficients) noexcept
{
    // A copy the stores cannot alias, kept in registers.
    const demosaic_row_lines lines = row_lines;
    matrix_vectors m{};
    if constexpr (Matrix)
        m = load_matrix(coefficients);
    uint8_t* const dst = lines.dst;
    prefetch_last_line(dst, 4 * static_cast<std::ptrdiff_t>(width));
    const int32_t head_bytes = bytes_to_cache_line(dst);
    const int32_t boundary_pixel = head_bytes / 4;
    channels held;
    {
        const channels first = block<Type, Matrix, Smooth, block_kind::first>(lines, 0, m);
        alignas(32) uint8_t head[128];
        store_bgr4<false>(head, first);
        copy_short(dst, head, head_bytes);
        held = boundary_pixel == 0 ? first : block<BodyType, Matrix, Smooth, block_kind::inner>(lines, boundary_pixel, m);
    }
    uint8_t* out = dst + head_bytes;
    int32_t x0 = boundary_pixel + 32;
    for (; x0 <= width - 33; x0 += 32) {
        prefetch_page_ahead(out);
        const channels next = block<BodyType, Matrix, Smooth, block_kind::inner>(lines, x0, m);
        // Blue of pixels 1-16 | 17-31 and the next block's pixel 0.
        const __m256i blue = _mm256_alignr_epi8(_mm256_permute2x128_si256(held.b, next.b, 0x21), held.b, 1);
        const bgr4_bytes bytes = interleave_bytes(held.g, held.r, opaque(), blue);
        #pragma GCC unroll 16
        for (int i = 0; i < 4; ++i)
            store<true>(out + 32 * i, bytes.part[i]);
        out += 128;
        held = next;
    }
    // The row from byte 1 of `held`'s first pixel on (64 pixels at most,
    // those past it in the block at width-32).
    const int32_t done = x0 - 32;
    alignas(32) uint8_t tail[256];
    store_bgr4<false>(tail, held);
    const int32_t last = width - 32;
    store_bgr4<false>(tail + 4 * (last - done), block<Type, Matrix, Smooth, block_kind::last>(lines, last, m));
    uint8_t* const end = dst + 4 * static_cast<std::ptrdiff_t>(width);
    const uint8_t* from = tail + 1;
    for (; end - out >= 64; out += 64, from += 64)
        stream_lines(out, from, 1);
    copy_short(out, from, static_cast<int32_t>(end - out));
}

template <bayer_row_type Type, bool Matrix, bool Smooth>
[[gnu::flatten]] void row_bgr3(const demosaic_row_lines& row_lines, int32_t width, const demosaic_coefficients<16>& coefficients) noexcept
{
    // A copy the stores cannot alias, kept in registers.
    const demosaic_row_lines lines = row_lines;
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

// Rows from this width on are streamed (without the colour matrix): the
// head and tail cost two blocks each, worth it only on long rows.
constexpr int32_t bgr3_streamed_min_width = 256;

// A BGR3 row without the colour matrix, width >= bgr3_streamed_min_width:
// the `head` pixels (1-64) before a pixel that starts a cache line from
// the blocks at 0 and 32 (ordinary stores up to the first line boundary,
// the whole lines after it streamed); units of two blocks, 192 bytes, three
// whole lines, streamed (blocks of BodyType's parity); the pixels after the
// last unit from the blocks at width-64 and width-32, their whole lines
// streamed and the rest with ordinary stores into the row's last line,
// fetched at the row's start. With the colour matrix, rows streamed measured
// slower (as the SSE set's BGR4 rows with it).
template <bayer_row_type Type, bayer_row_type BodyType, bool Smooth>
[[gnu::flatten]] void row_bgr3_streamed(const demosaic_row_lines& row_lines, int32_t width, int32_t head,
                                        const demosaic_coefficients<16>&) noexcept
{
    // A copy the stores cannot alias, kept in registers.
    const demosaic_row_lines lines = row_lines;
    const matrix_vectors m{};
    uint8_t* const dst = lines.dst;
    prefetch_last_line(dst, 3 * static_cast<std::ptrdiff_t>(width));
    {
        alignas(32) uint8_t bytes[192];
        store_bgr3(bytes, block<Type, false, Smooth, block_kind::first>(lines, 0, m));
        if (head > 32)
            store_bgr3(bytes + 96, block<Type, false, Smooth, block_kind::inner>(lines, 32, m));
        const int32_t to_line = bytes_to_cache_line(dst);
        copy_short(dst, bytes, to_line);
        stream_lines(dst + to_line, bytes + to_line, (3 * head - to_line) / 64);
    }
    int32_t x0 = head;
    for (; x0 <= width - 65; x0 += 64) {
        prefetch_page_ahead(dst + 3 * x0);
        store_bgr3<true>(dst + 3 * x0, block<BodyType, false, Smooth, block_kind::inner>(lines, x0, m));
        store_bgr3<true>(dst + 3 * x0 + 96, block<BodyType, false, Smooth, block_kind::inner>(lines, x0 + 32, m));
    }
    // Pixels x0 .. width-1 (at most 64).
    alignas(32) uint8_t tail[192];
    store_bgr3(tail, block<Type, false, Smooth, block_kind::inner>(lines, width - 64, m));
    store_bgr3(tail + 96, block<Type, false, Smooth, block_kind::last>(lines, width - 32, m));
    const uint8_t* from = tail + 3 * (x0 - (width - 64));
    uint8_t* out = dst + 3 * static_cast<std::ptrdiff_t>(x0);
    uint8_t* const end = dst + 3 * static_cast<std::ptrdiff_t>(width);
    for (; end - out >= 64; out += 64, from += 64)
        stream_lines(out, from, 1);
    copy_short(out, from, static_cast<int32_t>(end - out));
}

// A row routine given the row's head (pixels to a cache line, or as the
// routine says).
using headed_row_fn = void (*)(const demosaic_row_lines&, int32_t, int32_t, const demosaic_coefficients<16>&) noexcept;

// [head parity][smoothing]
template <bayer_row_type Type>
constexpr headed_row_fn bgr3_streamed_routines[2][2] = {
    {&row_bgr3_streamed<Type, Type, false>, &row_bgr3_streamed<Type, Type, true>},
    {&row_bgr3_streamed<Type, from_odd_column(Type), false>, &row_bgr3_streamed<Type, from_odd_column(Type), true>},
};

using row_fn = void (*)(const demosaic_row_lines&, int32_t, const demosaic_coefficients<16>&) noexcept;

// [stores][matrix][smoothing]; stores: streamed after an even head (0 for
// a row on a cache line), streamed after an odd head. Rows with the colour
// matrix stream too (unlike the SSE set's): with ordinary stores they
// measured 9-16 % slower on an otherwise idle AMD Zen 3 (0-14 % faster
// while other processes loaded the machine).
template <bayer_row_type Type>
constexpr headed_row_fn bgr4_streamed_routines[2][2][2] = {
    {{&row_bgr4_streamed<Type, Type, false, false>, &row_bgr4_streamed<Type, Type, false, true>},
     {&row_bgr4_streamed<Type, Type, true, false>, &row_bgr4_streamed<Type, Type, true, true>}},
    {{&row_bgr4_streamed<Type, from_odd_column(Type), false, false>,
      &row_bgr4_streamed<Type, from_odd_column(Type), false, true>},
     {&row_bgr4_streamed<Type, from_odd_column(Type), true, false>,
      &row_bgr4_streamed<Type, from_odd_column(Type), true, true>}},
};

template <bayer_row_type Type, bayer_row_type BodyType, int Shift>
headed_row_fn shifted_routine(int matrix, int smooth) noexcept
{
    constexpr headed_row_fn routines[2][2] = {
        {&row_bgr4_shifted<Type, BodyType, false, false, Shift>, &row_bgr4_shifted<Type, BodyType, false, true, Shift>},
        {&row_bgr4_shifted<Type, BodyType, true, false, Shift>, &row_bgr4_shifted<Type, BodyType, true, true, Shift>},
    };
    return routines[matrix][smooth];
}

// The routine whose blocks start at boundary_pixel + 1.
template <bayer_row_type Type, int Shift>
headed_row_fn shifted_routine(int32_t boundary_pixel, int matrix, int smooth) noexcept
{
    return (boundary_pixel + 1) % 2 != 0
               ? shifted_routine<Type, from_odd_column(Type), Shift>(matrix, smooth)
               : shifted_routine<Type, Type, Shift>(matrix, smooth);
}

// The routine whose blocks start at boundary_pixel.
template <bayer_row_type Type>
headed_row_fn blue_moved_routine(int32_t boundary_pixel, int matrix, int smooth) noexcept
{
    constexpr headed_row_fn routines[2][2][2] = {
        {{&row_bgr4_blue_moved<Type, Type, false, false>, &row_bgr4_blue_moved<Type, Type, false, true>},
         {&row_bgr4_blue_moved<Type, Type, true, false>, &row_bgr4_blue_moved<Type, Type, true, true>}},
        {{&row_bgr4_blue_moved<Type, from_odd_column(Type), false, false>,
          &row_bgr4_blue_moved<Type, from_odd_column(Type), false, true>},
         {&row_bgr4_blue_moved<Type, from_odd_column(Type), true, false>,
          &row_bgr4_blue_moved<Type, from_odd_column(Type), true, true>}},
    };
    return routines[boundary_pixel % 2][matrix][smooth];
}

// `head` as pixels_to_cache_line gives it for dst.
template <bayer_row_type Type>
headed_row_fn bgr4_routine(int32_t head, const uint8_t* dst, int matrix, int smooth) noexcept
{
    if (head >= 0)
        return bgr4_streamed_routines<Type>[head % 2][matrix][smooth];
    const int32_t head_bytes = bytes_to_cache_line(dst);
    const int32_t boundary_pixel = head_bytes / 4;
    switch (head_bytes % 4) {
    case 1:
        return blue_moved_routine<Type>(boundary_pixel, matrix, smooth);
    case 2:
        return shifted_routine<Type, 2>(boundary_pixel, matrix, smooth);
    default:
        return shifted_routine<Type, 3>(boundary_pixel, matrix, smooth);
    }
}

template <bayer_row_type Type>
constexpr row_fn bgr3_routines[2][2] = {
    {&row_bgr3<Type, false, false>, &row_bgr3<Type, false, true>},
    {&row_bgr3<Type, true, false>, &row_bgr3<Type, true, true>},
};

template <bayer_row_type Type>
void bgr3_row(const demosaic_row_lines& lines, int32_t width, int matrix, int smooth,
              const demosaic_coefficients<16>& coefficients) noexcept
{
    if (matrix == 0 && width >= bgr3_streamed_min_width) {
        // A row on a line takes its first 64 pixels as its head: the block at
        // 0 is the row's first (nothing left of byte 0 read, pixel 0 replaced).
        const int32_t on_line = pixels_to_cache_line(lines.dst, 3);
        const int32_t head = on_line == 0 ? 64 : on_line;
        return bgr3_streamed_routines<Type>[head % 2][smooth](lines, width, head, coefficients);
    }
    bgr3_routines<Type>[matrix][smooth](lines, width, coefficients);
}

} // namespace

namespace kernels_avx2 {

void by_edge_row_bgr4(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<16>& coefficients) noexcept
{
    const int matrix = coefficients.color_matrix_enable != 0 ? 1 : 0;
    const int smooth = coefficients.green_smoothing != 0 ? 1 : 0;
    const int32_t head = pixels_to_cache_line(lines.dst, 4);
    switch (type) {
    case bayer_row_type::bg_row:
        return bgr4_routine<bayer_row_type::bg_row>(head, lines.dst, matrix, smooth)(lines, width, head, coefficients);
    case bayer_row_type::gb_row:
        return bgr4_routine<bayer_row_type::gb_row>(head, lines.dst, matrix, smooth)(lines, width, head, coefficients);
    case bayer_row_type::gr_row:
        return bgr4_routine<bayer_row_type::gr_row>(head, lines.dst, matrix, smooth)(lines, width, head, coefficients);
    case bayer_row_type::rg_row:
        return bgr4_routine<bayer_row_type::rg_row>(head, lines.dst, matrix, smooth)(lines, width, head, coefficients);
    }
}

void by_edge_row_bgr3(bayer_row_type type, const demosaic_row_lines& lines, int32_t width,
                      const demosaic_coefficients<16>& coefficients) noexcept
{
    const int matrix = coefficients.color_matrix_enable != 0 ? 1 : 0;
    const int smooth = coefficients.green_smoothing != 0 ? 1 : 0;
    switch (type) {
    case bayer_row_type::bg_row:
        return bgr3_row<bayer_row_type::bg_row>(lines, width, matrix, smooth, coefficients);
    case bayer_row_type::gb_row:
        return bgr3_row<bayer_row_type::gb_row>(lines, width, matrix, smooth, coefficients);
    case bayer_row_type::gr_row:
        return bgr3_row<bayer_row_type::gr_row>(lines, width, matrix, smooth, coefficients);
    case bayer_row_type::rg_row:
        return bgr3_row<bayer_row_type::rg_row>(lines, width, matrix, smooth, coefficients);
    }
}

} // namespace kernels_avx2

} // namespace img_pipe
