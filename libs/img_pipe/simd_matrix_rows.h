// The row walk, weight vectors and output writers of the vector matrix
// demosaic, shared by the SSE and AVX2 files. A file supplies the per-block
// arithmetic (its own summation order and vector width) and instantiates
// these templates with it. Included only by kernel files compiled for a
// vector instruction set; everything here has internal linkage, so each file
// gets its own copy built with its own flags.
#pragma once

#include "gds_helper/fourcc.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/matrix_demosaic_fixed_point.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

/// Weight vectors of one row parity in 32-bit lanes (8 of them, an SSE
/// kernel uses the first 4; matrix_demosaic_fixed_point.h).
/// - 8-bit sources: lane i for a pixel of column parity i & 1, the even
///   columns' phase in even lanes, its horizontal neighbour's in odd ones. A
///   lane of a pair vector holds two signed words, the weights of the sums
///   (C, H1), (H2, V1), (D, V2) that a kernel interleaves into the lane's low
///   and high word for a multiply-add; offset holds the whole offset.
/// - 16-bit sources: floats for vectors of even columns only ([0]) or odd
///   columns only ([1]), the same in every lane: the three multipliers of
///   each channel and then its offset (half included); even_site tells
///   whether the even columns are red or blue sites (the odd ones green) or
///   the other way round, which picks the combinations they are weighed
///   from (matrix_basis16).
struct parity_weights {
    alignas(32) int32_t pairs8[3][3][8];
    alignas(32) int32_t offset[3][8];
    alignas(32) float weights16[2][3][4][8];
    bool even_site = false;
    int phase[2] = {}; // Bayer phase of the even and the odd columns
};

struct matrix_weights {
    parity_weights row[2]; // even rows, odd rows
    int32_t shift = 0;
    /// The weights of an RGB output are the interpolation alone (neutral
    /// colour settings): each sample is then the rounded sixteenth of an
    /// integer combination of the sums (see the kernels that use it).
    bool plain = false;
};

struct bayer_phases {
    int even, odd;
};

inline bool matrix_bayer_phases(uint32_t fourcc, bayer_phases& out) noexcept
{
    if (fourcc == make_fourcc("BA81") || fourcc == make_fourcc("BG16"))
        out = {0, 2};
    else if (fourcc == make_fourcc("RGGB") || fourcc == make_fourcc("RG16"))
        out = {3, 1};
    else if (fourcc == make_fourcc("GRBG") || fourcc == make_fourcc("BA16"))
        out = {2, 0};
    else if (fourcc == make_fourcc("GBRG") || fourcc == make_fourcc("GB16"))
        out = {1, 3};
    else
        return false;
    return true;
}

inline int32_t word_pair(int64_t low_word, int64_t high_word) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(low_word)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(high_word)) << 16);
}

inline void build_matrix_weights(matrix_weights& w, const transform_params& p, uint32_t dst_fourcc, int32_t max_value,
                                 bayer_phases phases) noexcept
{
    constexpr int partner[4] = {1, 0, 3, 2};
    matrix_fixed_weights k{};
    matrix_float_weights f{};
    if (max_value == 255)
        build_matrix_fixed_weights(k, p, dst_fourcc);
    else
        build_matrix_float_weights(f, p, dst_fourcc);
    w.shift = k.shift;
    w.plain = false;
    if (max_value == 255 && (dst_fourcc == make_fourcc("BGR4") || dst_fourcc == make_fourcc("BGR3"))) {
        // The same numbers as neutral settings give: the identity colour
        // weights, so the interpolation's sixteenths at binary point 14.
        matrix_fixed_weights neutral{};
        build_matrix_fixed_weights(neutral, transform_params{}, dst_fourcc);
        w.plain = neutral.shift == 14 && k.shift == 14 && std::memcmp(k.w, neutral.w, sizeof k.w) == 0 &&
                  std::memcmp(k.offset, neutral.offset, sizeof k.offset) == 0;
    } else if (max_value == 65535 && dst_fourcc == make_fourcc("RGB6")) {
        // The identity colour weights: multiples of 1/32 and offsets of one
        // half, every product and sum exact in single precision.
        matrix_float_weights neutral{};
        build_matrix_float_weights(neutral, transform_params{}, dst_fourcc);
        w.plain = std::memcmp(f.m, neutral.m, sizeof f.m) == 0 &&
                  std::memcmp(f.offset, neutral.offset, sizeof f.offset) == 0;
    }
    for (int parity = 0; parity < 2; ++parity) {
        const int row_phase = parity == 0 ? phases.even : phases.odd;
        parity_weights& pw = w.row[parity];
        pw.even_site = matrix_site_phase(row_phase);
        pw.phase[0] = row_phase;
        pw.phase[1] = partner[row_phase];
        for (int lane = 0; lane < 8; ++lane) {
            const int ph = (lane & 1) == 0 ? row_phase : partner[row_phase];
            for (int c = 0; c < 3; ++c) {
                const int32_t* t = k.w[ph] + 6 * c; // C, H1, H2, V1, D, V2
                pw.pairs8[c][0][lane] = word_pair(t[0], t[1]);
                pw.pairs8[c][1][lane] = word_pair(t[2], t[3]);
                pw.pairs8[c][2][lane] = word_pair(t[4], t[5]);
                pw.offset[c][lane] = static_cast<int32_t>(k.offset[ph][c]);
                for (int columns = 0; columns < 2; ++columns) {
                    const int column_phase = columns == 0 ? row_phase : partner[row_phase];
                    for (int i = 0; i < 3; ++i)
                        pw.weights16[columns][c][i][lane] = f.m[column_phase][3 * c + i];
                    pw.weights16[columns][c][3][lane] = f.offset[column_phase][c];
                }
            }
        }
    }
}

// The weight vectors of one configuration, built once per thread (the
// kernel runs for every stripe and band of a frame with the same settings)
// and rebuilt when the inputs change; each file has its own copy. The
// reference stays valid until the same thread asks again.
inline const matrix_weights& cached_matrix_weights(const transform_params& p, uint32_t dst_fourcc,
                                                   int32_t max_value, bayer_phases phases) noexcept
{
    struct key {
        matrix_weight_key inputs;
        int32_t max_value;
        int32_t even_phase, odd_phase;
        bool operator==(const key&) const = default;
    };
    thread_local matrix_weight_cache<key, matrix_weights> cache;
    return cache.get(key{matrix_weight_key_of(p, dst_fourcc), max_value, phases.even, phases.odd},
                     [&](matrix_weights& w) { build_matrix_weights(w, p, dst_fourcc, max_value, phases); });
}

/// Three channels of 8 pixels, one unsigned 16-bit word each, already
/// saturated to the destination's range.
struct channel_words {
    __m128i c[3];
};

enum class matrix_out { y16, yugp, rgb6, yu8p, bgr4, bgr3, i420 };

inline void store_bytes8(uint8_t* p, __m128i words)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(words, words));
}

// Writes pixels x0 .. x0 + 7 of one destination row (plane 0 and, for the
// planar formats, planes 1 and 2); I420 chroma is the caller's.
template <matrix_out Out>
inline void store_block(uint8_t* const planes[3], int64_t x0, const channel_words& v)
{
    if constexpr (Out == matrix_out::y16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[0] + 2 * x0), v.c[0]);
    } else if constexpr (Out == matrix_out::yugp) {
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[k] + 2 * x0), v.c[k]);
    } else if constexpr (Out == matrix_out::rgb6) {
        // Memory order per pixel: channel 2, channel 1, channel 0, opaque.
        const __m128i ones = _mm_set1_epi16(-1);
        const __m128i lo21 = _mm_unpacklo_epi16(v.c[2], v.c[1]);
        const __m128i hi21 = _mm_unpackhi_epi16(v.c[2], v.c[1]);
        const __m128i lo0a = _mm_unpacklo_epi16(v.c[0], ones);
        const __m128i hi0a = _mm_unpackhi_epi16(v.c[0], ones);
        uint8_t* p = planes[0] + 8 * x0;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_unpacklo_epi32(lo21, lo0a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm_unpackhi_epi32(lo21, lo0a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm_unpacklo_epi32(hi21, hi0a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 48), _mm_unpackhi_epi32(hi21, hi0a));
    } else if constexpr (Out == matrix_out::yu8p) {
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            store_bytes8(planes[k] + x0, v.c[k]);
    } else if constexpr (Out == matrix_out::i420) {
        store_bytes8(planes[0] + x0, v.c[0]);
    } else {
        const __m128i b = _mm_packus_epi16(v.c[2], v.c[2]);
        const __m128i g = _mm_packus_epi16(v.c[1], v.c[1]);
        const __m128i r = _mm_packus_epi16(v.c[0], v.c[0]);
        const __m128i bg = _mm_unpacklo_epi8(b, g);
        const __m128i ra = _mm_unpacklo_epi8(r, _mm_set1_epi8(-1));
        const __m128i p0 = _mm_unpacklo_epi16(bg, ra);
        const __m128i p1 = _mm_unpackhi_epi16(bg, ra);
        if constexpr (Out == matrix_out::bgr4) {
            uint8_t* p = planes[0] + 4 * x0;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), p0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), p1);
        } else {
            // Drop every fourth byte; each 4-pixel half becomes 12 bytes,
            // written as 8 + 4 so nothing past the block is touched.
            const __m128i drop = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
            const __m128i q0 = _mm_shuffle_epi8(p0, drop);
            const __m128i q1 = _mm_shuffle_epi8(p1, drop);
            uint8_t* p = planes[0] + 3 * x0;
            const uint32_t t0 = static_cast<uint32_t>(_mm_extract_epi32(q0, 2));
            const uint32_t t1 = static_cast<uint32_t>(_mm_extract_epi32(q1, 2));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), q0);
            std::memcpy(p + 8, &t0, 4);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 12), q1);
            std::memcpy(p + 20, &t1, 4);
        }
    }
}

// Writes the blocks of 8 pixels an evaluation returned, from column x0 on.
// A kernel file with its own block layout adds an overload for its type.
template <matrix_out Out, std::size_t N>
inline void write_blocks(uint8_t* const planes[3], int64_t x0, const std::array<channel_words, N>& blocks)
{
    #pragma GCC unroll 16
    for (std::size_t b = 0; b < N; ++b)
        store_block<Out>(planes, x0 + 8 * static_cast<int64_t>(b), blocks[b]);
}

template <matrix_out Out>
constexpr int plane_count() noexcept
{
    return Out == matrix_out::yugp || Out == matrix_out::yu8p ? 3 : 1;
}

template <matrix_out Out>
constexpr int64_t pixel_bytes() noexcept
{
    switch (Out) {
    case matrix_out::y16:
    case matrix_out::yugp:
        return 2;
    case matrix_out::rgb6:
        return 8;
    case matrix_out::bgr4:
        return 4;
    case matrix_out::bgr3:
        return 3;
    default:
        return 1;
    }
}

// Columns 0, 1 take column 2 and the last two take column w - 3.
inline void copy_border_samples(uint8_t* row, int64_t w, int64_t bytes)
{
    std::memcpy(row, row + 2 * bytes, static_cast<std::size_t>(bytes));
    std::memcpy(row + bytes, row + 2 * bytes, static_cast<std::size_t>(bytes));
    std::memcpy(row + (w - 2) * bytes, row + (w - 3) * bytes, static_cast<std::size_t>(bytes));
    std::memcpy(row + (w - 1) * bytes, row + (w - 3) * bytes, static_cast<std::size_t>(bytes));
}

// Source row r of the stripe; a row outside the described rows is the row
// of the same parity two steps inward unless the flags let the kernel read
// the neighbouring stripe's rows.
inline const uint8_t* matrix_source_row(const img::img_descriptor& src, int64_t r) noexcept
{
    const bool above = (src.stripe_flags & img::stripe_rows_above_readable) != 0;
    const bool below = (src.stripe_flags & img::stripe_rows_below_readable) != 0;
    const int64_t h = src.height;
    if (r < 0 && !above)
        r = r == -1 ? 1 : 0;
    else if (r >= h && !below)
        r = r == h ? h - 2 : h - 1;
    return src.planes[0].data + r * src.planes[0].pitch;
}

template <matrix_out Out>
inline bool matrix_dst_fourcc(uint32_t fourcc) noexcept
{
    switch (Out) {
    case matrix_out::y16:
        return fourcc == make_fourcc("Y16 ");
    case matrix_out::yugp:
        return fourcc == make_fourcc("YUGp");
    case matrix_out::rgb6:
        return fourcc == make_fourcc("RGB6");
    case matrix_out::yu8p:
        return fourcc == make_fourcc("YU8p");
    case matrix_out::bgr4:
        return fourcc == make_fourcc("BGR4");
    case matrix_out::bgr3:
        return fourcc == make_fourcc("BGR3");
    default:
        return fourcc == make_fourcc("I420");
    }
}

inline bool is_bayer16(uint32_t f) noexcept
{
    return f == make_fourcc("BG16") || f == make_fourcc("GB16") || f == make_fourcc("RG16") ||
           f == make_fourcc("BA16");
}

// What the tables admit: a kernel called directly with anything else writes
// nothing rather than reading or writing outside the rows.
template <typename Eval, matrix_out Out>
inline bool matrix_admissible(const img::img_descriptor& dst, const img::img_descriptor& src,
                              int32_t min_width) noexcept
{
    if (!matrix_dst_fourcc<Out>(dst.fourcc) || dst.width != src.width || dst.height != src.height)
        return false;
    if (src.width < min_width || src.width % 2 != 0 || src.height < 2 || src.height % 2 != 0)
        return false;
    if (is_bayer16(src.fourcc) != (Eval::max_value == 65535))
        return false;
    if (src.planes[0].data == nullptr)
        return false;
    const int planes = Out == matrix_out::i420 ? 3 : plane_count<Out>();
    #pragma GCC unroll 16
    for (int k = 0; k < planes; ++k)
        if (dst.planes[k].data == nullptr)
            return false;
    return true;
}

// Eval supplies: max_value (255 or 65535), block_pixels (8, 16 or 32) and
//   static auto block(const uint8_t* const rows[5], int64_t x0, const parity_weights& w, int32_t shift)
// for the pixels x0 .. x0 + block_pixels - 1 (x0 even), reading columns
// x0 - 2 .. x0 + block_pixels + 1 only, returning what write_blocks takes
// (std::array<channel_words, block_pixels / 8> unless the file adds its own).
// An Eval with parity_blocks (the 16-bit ones) supplies instead
//   template <bool EvenSite> static void row_values(const uint8_t* const rows[5], int64_t first, int64_t last,
//                                                   const parity_weights& w, Next next, Write write)
// which walks one row's blocks (EvenSite: the row's even columns are red or
// blue sites) and hands each to write(x0, values), values being what its
// write_blocks<Out>(planes, x0, values) takes; with row_pairs true, instead
//   template <bool EvenSite> static void row_pair_values(const uint8_t* const rows[6], int64_t first,
//                                                        int64_t last, const parity_weights& even_row,
//                                                        const parity_weights& odd_row, Next next, Write write)
// which walks an even row and the odd row below it together, handing
// write(x0, even_values, odd_values); odd_by_load true (row pairs only)
// splits the odd columns off by load (split_row).
template <typename Eval>
concept matrix_parity_blocks = requires { requires Eval::parity_blocks; };
template <typename Eval>
concept matrix_row_pairs = matrix_parity_blocks<Eval> && requires { requires Eval::row_pairs; };

// The rows of a frame; with row pairs, those whose even rows have their
// sites in the even columns when EvenSite (true for the other walks). A
// function of its own for each site parity: with both row-pair walks in
// one, SSE's measured 3-4 % slower at 1920x1200 and 4096x3000; AVX2's
// single-row walk measured 3-4 % slower split that way, and keeps both.
template <typename Eval, matrix_out Out, bool EvenSite>
[[gnu::noinline, gnu::flatten]] void run_matrix_rows(const img::img_descriptor& dst, const img::img_descriptor& src,
                                       const matrix_weights& cached)
{
    // A copy on the stack (a fraction of a microsecond): the compiler then
    // knows the row stores cannot change it and keeps the vectors in
    // registers across blocks.
    const matrix_weights weights = cached;

    const int64_t w = src.width;
    const int64_t h = src.height;
    const int64_t last = w - 2 - Eval::block_pixels;
    // Blocks from column 2; the last one is moved back to end at column
    // w - 3 and recomputes some pixels to the same values.
    const int64_t first = std::min<int64_t>(2, last);
    const auto next = [last](int64_t x0) { return std::min<int64_t>(x0 + Eval::block_pixels, last); };
    constexpr int planes = plane_count<Out>();
    const auto output_row = [&](int64_t y, uint8_t* (&out)[3]) {
        #pragma GCC unroll 16
        for (int k = 0; k < planes; ++k)
            out[k] = dst.planes[k].data + y * dst.planes[k].pitch;
    };
    const auto copy_borders = [&](uint8_t* const (&out)[3]) {
        #pragma GCC unroll 16
        for (int k = 0; k < planes; ++k)
            copy_border_samples(out[k], w, pixel_bytes<Out>());
    };
    // Ordinary stores at every frame size: streaming BGRa16 past the caches
    // measured 7-15 % slower on one core (SSE and AVX2, 1920x1200 and
    // 4096x3000), where the last-level cache takes the lines and writes
    // them back later.
    if constexpr (matrix_row_pairs<Eval>) {
        // Rows two at a time (the kernel takes an even number of rows,
        // and row 0 of a stripe is an even one): the even row and the
        // odd row below it share four of their six source rows.
        for (int64_t y = 0; y + 1 < h; y += 2) {
            const uint8_t* rows[6];
            for (int d = -2; d <= 3; ++d)
                rows[d + 2] = matrix_source_row(src, y + d);
            uint8_t* even_out[3] = {};
            uint8_t* odd_out[3] = {};
            output_row(y, even_out);
            output_row(y + 1, odd_out);
            const auto write = [&](int64_t x0, const auto& even_values, const auto& odd_values) {
                write_blocks<Out>(even_out, x0, even_values);
                write_blocks<Out>(odd_out, x0, odd_values);
            };
            Eval::template row_pair_values<EvenSite>(rows, first, last, weights.row[0], weights.row[1], next, write);
            copy_borders(even_out);
            copy_borders(odd_out);
        }
    } else {
        for (int64_t y = 0; y < h; ++y) {
            const uint8_t* rows[5];
            for (int d = -2; d <= 2; ++d)
                rows[d + 2] = matrix_source_row(src, y + d);
            uint8_t* out[3] = {};
            output_row(y, out);
            const parity_weights& pw = weights.row[y & 1];
            const auto write = [&](int64_t x0, const auto& values) { write_blocks<Out>(out, x0, values); };
            if constexpr (matrix_parity_blocks<Eval>) {
                if (pw.even_site)
                    Eval::template row_values<true>(rows, first, last, pw, next, write);
                else
                    Eval::template row_values<false>(rows, first, last, pw, next, write);
            } else {
                for (int64_t x0 = first;; x0 = next(x0)) {
                    write(x0, Eval::block(rows, x0, pw, weights.shift));
                    if (x0 == last)
                        break;
                }
            }
            copy_borders(out);
        }
    }
}

template <typename Eval, matrix_out Out>
void run_matrix(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p,
                int32_t min_width)
{
    if (!matrix_admissible<Eval, Out>(dst, src, min_width))
        return;
    bayer_phases phases{};
    if (!matrix_bayer_phases(src.fourcc, phases))
        return;
    const matrix_weights& weights = cached_matrix_weights(p, dst.fourcc, Eval::max_value, phases);
    if constexpr (matrix_row_pairs<Eval>) {
        if (!weights.row[0].even_site)
            return run_matrix_rows<Eval, Out, false>(dst, src, weights);
    }
    run_matrix_rows<Eval, Out, true>(dst, src, weights);
}

// An RGB output: the Plain blocks where the weights are the interpolation
// alone (neutral colour settings; Plain tells the rows' phases apart
// itself), the Weighted ones otherwise; both give the same bytes there.
template <typename Plain, typename Weighted, matrix_out Out>
void run_matrix_plain_or_weighted(const img::img_descriptor& dst, const img::img_descriptor& src,
                                  const transform_params& p, int32_t min_width)
{
    if (!matrix_admissible<Weighted, Out>(dst, src, min_width))
        return;
    bayer_phases phases{};
    if (!matrix_bayer_phases(src.fourcc, phases))
        return;
    const matrix_weights& weights = cached_matrix_weights(p, dst.fourcc, Weighted::max_value, phases);
    if (weights.plain)
        return run_matrix_rows<Plain, Out, true>(dst, src, weights);
    if constexpr (matrix_row_pairs<Weighted>) {
        if (!weights.row[0].even_site)
            return run_matrix_rows<Weighted, Out, false>(dst, src, weights);
    }
    run_matrix_rows<Weighted, Out, true>(dst, src, weights);
}

// I420: the even row's pair sums of both chroma channels wait in a line
// buffer for the odd row; each chroma sample is the mean of the four values,
// rounded (sum + 2) >> 2 as the portable kernel does.
template <typename Eval>
void run_matrix_i420(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p,
                     int32_t min_width)
{
    if (!matrix_admissible<Eval, matrix_out::i420>(dst, src, min_width))
        return;
    bayer_phases phases{};
    if (!matrix_bayer_phases(src.fourcc, phases))
        return;
    const int64_t w = src.width;
    const int64_t h = src.height;
    const int64_t cw = w / 2;
    // 2*W + 16 bytes: the channel-1 sums, then the channel-2 sums. Without
    // the memory the stripe is left unwritten; the kernel never throws on a
    // pool thread.
    const std::size_t line_bytes = static_cast<std::size_t>(2 * w + 16);
    const std::unique_ptr<uint8_t[]> line(new (std::nothrow) uint8_t[line_bytes]());
    if (!line)
        return;
    uint8_t* sums[2] = {line.get(), line.get() + w};

    // A copy on the stack (a fraction of a microsecond): the compiler then
    // knows the row stores cannot change it and keeps the vectors in
    // registers across blocks.
    const matrix_weights weights = cached_matrix_weights(p, dst.fourcc, 255, phases);
    const int64_t last = w - 2 - Eval::block_pixels;
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* rows[5];
        for (int d = -2; d <= 2; ++d)
            rows[d + 2] = matrix_source_row(src, y + d);
        uint8_t* luma = dst.planes[0].data + y * dst.planes[0].pitch;
        uint8_t* out[3] = {luma, nullptr, nullptr};
        uint8_t* chroma[2] = {dst.planes[1].data + (y / 2) * dst.planes[1].pitch,
                              dst.planes[2].data + (y / 2) * dst.planes[2].pitch};
        const bool odd = (y & 1) != 0;
        const parity_weights& pw = weights.row[y & 1];
        for (int64_t x0 = 2;; x0 += Eval::block_pixels) {
            if (x0 > last)
                x0 = last;
            const auto blocks = Eval::block(rows, x0, pw, weights.shift);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const channel_words& v = blocks[b];
                const int64_t xb = x0 + 8 * static_cast<int64_t>(b);
                store_block<matrix_out::i420>(out, xb, v);
                #pragma GCC unroll 16
                for (int c = 0; c < 2; ++c) {
                    // Adjacent lanes are the two columns of one chroma sample.
                    const __m128i pair = _mm_hadd_epi16(v.c[c + 1], v.c[c + 1]);
                    __m128i* slot = reinterpret_cast<__m128i*>(sums[c] + xb);
                    if (!odd) {
                        _mm_storel_epi64(slot, pair);
                    } else {
                        const __m128i total = _mm_srli_epi16(
                            _mm_add_epi16(_mm_add_epi16(pair, _mm_loadl_epi64(slot)), _mm_set1_epi16(2)), 2);
                        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(total, total));
                        std::memcpy(chroma[c] + xb / 2, &four, 4);
                    }
                }
            }
            if (x0 == last)
                break;
        }
        copy_border_samples(luma, w, 1);
        if (odd)
            for (uint8_t* row : chroma) {
                row[0] = row[1] = row[2];
                row[cw - 2] = row[cw - 1] = row[cw - 3];
            }
    }
}

// The blocks of an 8-bit source taken apart by column parity, shared by the
// vector sets (16 pixels a block on SSE, 32 on AVX2): each load of a row,
// read as words, holds an even column in the low byte and the odd one after
// it in the high byte, so a mask and a shift give both parities' samples in
// 16-bit lanes without a byte shuffle (the shuffle unit is the one the
// pairing for the multiply-adds and the output interleave need), and a
// parity's lanes all take one Bayer phase's weights. Ops supplies, for its
// vector type `vector`: load (the bytes at row + x), even and odd (the low
// and high bytes of the words), add16, add32, unpacklo16 and unpackhi16,
// madd, set1 (a 32-bit value in every lane), sra32 (by a count), packs32
// and packus16 (packs within each 128-bit half).
template <typename Ops>
struct matrix8_parity_blocks {
    using V = typename Ops::vector;

    // Channel k's bytes, saturated, in each 128-bit half (16 pixels) the
    // eight even columns first, then the eight odd ones; the writers put
    // them in column order.
    struct parity_bytes {
        V c[3];
    };

    // Channel k of one parity's pixels as saturated words, from its pair
    // vectors (C, H1), (H2, V1), (D, V2), low and high halves.
    [[gnu::always_inline]] static V channel(const V (&lo)[3], const V (&hi)[3], const parity_weights& w, int k,
                                            int parity, __m128i count)
    {
        const V offset = Ops::set1(w.offset[k][parity]);
        V sum_lo = offset, sum_hi = offset;
        #pragma GCC unroll 16
        for (int i = 0; i < 3; ++i) {
            const V weights = Ops::set1(w.pairs8[k][i][parity]);
            sum_lo = Ops::add32(sum_lo, Ops::madd(lo[i], weights));
            sum_hi = Ops::add32(sum_hi, Ops::madd(hi[i], weights));
        }
        return Ops::packs32(Ops::sra32(sum_lo, count), Ops::sra32(sum_hi, count));
    }

    // The three channels of one parity from its six sums C, H1, H2, V1, D,
    // V2, paired for the multiply-adds.
    [[gnu::always_inline]] static void channels(const V (&t)[6], const parity_weights& w, int parity, __m128i count,
                                                V (&out)[3])
    {
        V lo[3], hi[3];
        #pragma GCC unroll 16
        for (int i = 0; i < 3; ++i) {
            lo[i] = Ops::unpacklo16(t[2 * i], t[2 * i + 1]);
            hi[i] = Ops::unpackhi16(t[2 * i], t[2 * i + 1]);
        }
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            out[k] = channel(lo, hi, w, k, parity, count);
    }

    [[gnu::always_inline]] static parity_bytes block(const uint8_t* const rows[5], int64_t x0, const parity_weights& w,
                                                     int32_t shift)
    {
        // Samples at x0 + 2i (even) and x0 + 2i + 1 (odd) of each row, and
        // those one pair to the left and to the right where a sum needs them.
        const V c_left = Ops::load(rows[2], x0 - 2), c_mid = Ops::load(rows[2], x0);
        const V c_right = Ops::load(rows[2], x0 + 2);
        const V ce = Ops::even(c_mid), co = Ops::odd(c_mid);
        const V c_left_even = Ops::even(c_left), c_left_odd = Ops::odd(c_left);
        const V c_right_even = Ops::even(c_right), c_right_odd = Ops::odd(c_right);
        const V u_mid = Ops::load(rows[1], x0), d_mid = Ops::load(rows[3], x0);
        const V v1_even = Ops::add16(Ops::even(u_mid), Ops::even(d_mid));
        const V v1_odd = Ops::add16(Ops::odd(u_mid), Ops::odd(d_mid));
        const V v1_left_odd = Ops::add16(Ops::odd(Ops::load(rows[1], x0 - 2)), Ops::odd(Ops::load(rows[3], x0 - 2)));
        const V v1_right_even =
            Ops::add16(Ops::even(Ops::load(rows[1], x0 + 2)), Ops::even(Ops::load(rows[3], x0 + 2)));
        const V u2_mid = Ops::load(rows[0], x0), d2_mid = Ops::load(rows[4], x0);
        // C, H1, H2, V1, D, V2 of the even columns, then the odd ones: the
        // vertical pairs of one parity are the other's diagonals.
        const V even_sums[6] = {ce,
                                Ops::add16(c_left_odd, co),
                                Ops::add16(c_left_even, c_right_even),
                                v1_even,
                                Ops::add16(v1_left_odd, v1_odd),
                                Ops::add16(Ops::even(u2_mid), Ops::even(d2_mid))};
        const V odd_sums[6] = {co,
                               Ops::add16(ce, c_right_even),
                               Ops::add16(c_left_odd, c_right_odd),
                               v1_odd,
                               Ops::add16(v1_even, v1_right_even),
                               Ops::add16(Ops::odd(u2_mid), Ops::odd(d2_mid))};
        const __m128i count = _mm_cvtsi32_si128(shift);
        V even_words[3], odd_words[3];
        channels(even_sums, w, 0, count, even_words);
        channels(odd_sums, w, 1, count, odd_words);
        parity_bytes out;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            out.c[k] = Ops::packus16(even_words[k], odd_words[k]);
        return out;
    }
};

// Byte j of a half of parity_bytes that holds its pixel n (even columns
// first).
constexpr int8_t parity_byte(int n)
{
    return static_cast<int8_t>((n & 1) != 0 ? 8 + n / 2 : n / 2);
}

// Shuffle masks that put a half's 16 pixels of one channel into the bytes
// of 3-byte pixels: [part][channel] for the half's 48 bytes as three
// 16-byte parts, channel 0 the first byte of a pixel; the same 16 bytes
// for each half of a 256-bit vector.
struct bgr3_parity_masks {
    alignas(32) int8_t m[3][3][32];
};

constexpr bgr3_parity_masks make_bgr3_parity_masks()
{
    bgr3_parity_masks out{};
    for (int part = 0; part < 3; ++part)
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 32; ++i) {
                const int j = 16 * part + (i & 15);
                out.m[part][channel][i] = j % 3 == channel ? parity_byte(j / 3) : int8_t{-128};
            }
    return out;
}

constexpr bgr3_parity_masks bgr3_parity_shuffle = make_bgr3_parity_masks();

// The row blocks of a 16-bit source, shared by the vector sets: Eval
// supplies `load`, `even`, `odd`, `add`, `sub` and `shl<N>` (the last three
// for matrix_site_basis16 and matrix_green_basis16), `to_float`, `weigh`
// and `pack` (two channels' truncated values to saturated words) for the
// integer and float vectors Vectors names, and Values holds one block's
// channels as words[3] by column parity (vector types are named through Vectors:
// as template arguments they lose their alignment attributes).
template <typename Eval, typename Vectors, typename Values>
struct matrix16_blocks {
    using VI = typename Vectors::integers;
    using VF = typename Vectors::floats;

    // The combinations of one column parity as floats (exact).
    template <bool Site>
    [[gnu::always_inline]] static void basis(const VI (&t)[6], VF (&out)[3])
    {
        VI b[3];
        if constexpr (Site)
            matrix_site_basis16<Eval>(t[0], t[1], t[2], t[3], t[4], t[5], b);
        else
            matrix_green_basis16<Eval>(t[0], t[1], t[2], t[3], t[4], t[5], b);
        #pragma GCC unroll 16
        for (int j = 0; j < 3; ++j)
            out[j] = Eval::to_float(b[j]);
    }

    // A source row's samples around x0 by column parity: the 32-bit lanes
    // of the loads at x0 - 2, x0 and x0 + 2 split into even and odd columns
    // (what a row does not need is never computed once inlined). An Eval
    // with odd_by_load takes the odd columns as the even lanes of loads one
    // sample further on (a mask instead of a shift: SSE's shifts share two
    // of its four vector pipes with every shuffle), except the right one in
    // the row's last block (RowEnd), where that load would read a sample
    // past the row.
    struct split_row {
        VI left_even, left_odd, even, odd, right_even, right_odd;
    };

    template <bool RowEnd>
    [[gnu::always_inline]] static split_row split(const uint8_t* row, int64_t x0)
    {
        const VI left = Eval::load(row, x0 - 2), centre = Eval::load(row, x0), right = Eval::load(row, x0 + 2);
        if constexpr (requires { requires Eval::odd_by_load; })
            return {Eval::even(left),
                    Eval::even(Eval::load(row, x0 - 1)),
                    Eval::even(centre),
                    Eval::even(Eval::load(row, x0 + 1)),
                    Eval::even(right),
                    RowEnd ? Eval::odd(right) : Eval::even(Eval::load(row, x0 + 3))};
        else
            return {Eval::even(left), Eval::odd(left), Eval::even(centre), Eval::odd(centre), Eval::even(right),
                    Eval::odd(right)};
    }

    // One block's interpolated colours, as floats, by column parity: the
    // integer half of a block's work, which the next block's weighing
    // overlaps (row_values).
    struct block_basis {
        VF even[3], odd[3];
    };

    // The six sums of a block by column parity.
    struct block_sums {
        VI even[6], odd[6];
    };

    template <bool RowEnd = false>
    [[gnu::always_inline]] static block_sums sums_of(const uint8_t* const rows[5], int64_t x0)
    {
        const split_row up2 = split<RowEnd>(rows[0], x0), up = split<RowEnd>(rows[1], x0),
                        centre = split<RowEnd>(rows[2], x0), down = split<RowEnd>(rows[3], x0),
                        down2 = split<RowEnd>(rows[4], x0);
        // Vertical pairs of the rows above and below, shared: the odd
        // columns' pairs are the even columns' diagonals and the other way
        // round.
        const VI odd_pairs_left = Eval::add(up.left_odd, down.left_odd), odd_pairs = Eval::add(up.odd, down.odd);
        const VI even_pairs = Eval::add(up.even, down.even);
        const VI even_pairs_right = Eval::add(up.right_even, down.right_even);
        // C, H1, H2, V1, D, V2 of the even columns x0 + 2i, then the odd ones.
        return {{centre.even, Eval::add(centre.left_odd, centre.odd), Eval::add(centre.left_even, centre.right_even),
                 even_pairs, Eval::add(odd_pairs_left, odd_pairs), Eval::add(up2.even, down2.even)},
                {centre.odd, Eval::add(centre.even, centre.right_even), Eval::add(centre.left_odd, centre.right_odd),
                 odd_pairs, Eval::add(even_pairs, even_pairs_right), Eval::add(up2.odd, down2.odd)}};
    }

    template <bool EvenSite, bool RowEnd = false>
    [[gnu::always_inline]] static block_basis block_colours(const uint8_t* const rows[5], int64_t x0)
    {
        const block_sums sums = sums_of<RowEnd>(rows, x0);
        block_basis out;
        basis<EvenSite>(sums.even, out.even);
        basis<!EvenSite>(sums.odd, out.odd);
        return out;
    }

    // The float weights of one row parity ([even columns, odd columns]
    // [channel][multiplier or offset][lane]).
    using row_weights = float[2][3][4][8];

    [[gnu::always_inline]] static Values weigh_block(const block_basis& b, const row_weights& w)
    {
        // Each channel saturated to words here, where every writer starts:
        // a block's values then take three registers rather than six while
        // the other block of a pair is computed.
        Values out;
        #pragma GCC unroll 16
        for (int k = 0; k < 3; ++k)
            out.words[k] = Eval::pack(Eval::weigh(b.even, w[0][k]), Eval::weigh(b.odd, w[1][k]));
        return out;
    }

    static constexpr bool parity_blocks = true;

    // Two output rows (an even one, whose even columns are sites when
    // EvenSite, and the odd one below it) from their six source rows, a
    // block of each at a time. Both blocks are computed before either is
    // written (a byte store could otherwise be taken to change the rows):
    // the compiler then loads and splits each shared row once and has two
    // independent chains to interleave. SSE measured 1-2 % faster for it
    // than one row with colours ahead (row_values), at 1920x1200 and
    // 4096x3000; AVX2 10 % slower.
    template <bool EvenSite, class Next, class Write>
    [[gnu::always_inline]] static void row_pair_values(const uint8_t* const rows[6], int64_t first, int64_t last,
                                                       const parity_weights& even_row, const parity_weights& odd_row,
                                                       Next next, Write write)
    {
        const auto pair = [&]<bool RowEnd>(int64_t x0) {
            const Values even_values = weigh_block(block_colours<EvenSite, RowEnd>(rows, x0), even_row.weights16);
            const Values odd_values = weigh_block(block_colours<!EvenSite, RowEnd>(rows + 1, x0), odd_row.weights16);
            write(x0, even_values, odd_values);
        };
        for (int64_t x0 = first;; x0 = next(x0)) {
            if (x0 == last)
                return pair.template operator()<true>(x0);
            pair.template operator()<false>(x0);
        }
    }

    // One output row's blocks from its five source rows, at the columns
    // `next` gives (from `first`, ending with `last`), each handed to
    // `write`. A block's colours are computed one block ahead, so that its
    // integer work runs beside the previous block's weighing rather than
    // after it (each half waits on a long chain of its own): AVX2 measured
    // 10 % faster for it, in the cache and at 1920x1200; SSE, whose 16
    // registers then spill, 2 % slower.
    template <bool EvenSite, class Next, class Write>
    [[gnu::always_inline]] static void row_values(const uint8_t* const rows[5], int64_t first, int64_t last,
                                                  const parity_weights& w, Next next, Write write)
    {
        static_assert(!requires { requires Eval::odd_by_load; },
                      "this walk does not tell the row's last block apart (split_row)");
        block_basis current = block_colours<EvenSite>(rows, first);
        for (int64_t x0 = first;;) {
            if (x0 == last) {
                write(x0, weigh_block(current, w.weights16));
                return;
            }
            const int64_t following = next(x0);
            const block_basis ahead = block_colours<EvenSite>(rows, following);
            write(x0, weigh_block(current, w.weights16));
            current = ahead;
            x0 = following;
        }
    }
};

} // namespace
} // namespace img_pipe
