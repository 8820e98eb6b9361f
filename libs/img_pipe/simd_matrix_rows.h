// The row walk, weight vectors and output writers of the vector matrix
// demosaic, shared by the SSE and AVX2 files. A file supplies the per-block
// arithmetic (its own summation order and vector width) and instantiates
// these templates with it. Included only by kernel files compiled for a
// vector instruction set; everything here has internal linkage, so each file
// gets its own copy built with its own flags.
#pragma once

#include "gds_helper/fourcc.h"
#include "img_pipe/colour_adjust.h"
#include "img_pipe/img_descriptor.h"

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

/// Weight vectors of one row parity: entry e (6k + t for channel k and term t,
/// 18 + k for the offsets) in 8 lanes alternating the phase of the row's
/// even columns with its horizontal neighbour's (v), and the same entries
/// with every lane of one phase (split[0] the even columns', split[1] the
/// odd columns'; split_double likewise in double precision, which holds
/// every single-precision weight exactly) for kernels that keep even and odd
/// columns apart.
struct parity_weights {
    alignas(32) float v[21][8];
    alignas(32) float split[2][21][8];
    alignas(16) double split_double[2][21][2];
};

struct matrix_weights {
    parity_weights row[2]; // even rows, odd rows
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

inline void build_matrix_weights(matrix_weights& w, const transform_params& p, uint32_t dst_fourcc, float scale,
                                 bayer_phases phases) noexcept
{
    constexpr int partner[4] = {1, 0, 3, 2};
    color_adjust_coefficients k;
    build_color_adjust_matrix_for_format(k, p, dst_fourcc, scale);
    for (int parity = 0; parity < 2; ++parity) {
        const int phase = parity == 0 ? phases.even : phases.odd;
        for (int e = 0; e < 21; ++e)
            for (int lane = 0; lane < 8; ++lane) {
                w.row[parity].v[e][lane] = k.phase[(lane & 1) == 0 ? phase : partner[phase]][e];
                w.row[parity].split[0][e][lane] = k.phase[phase][e];
                w.row[parity].split[1][e][lane] = k.phase[partner[phase]][e];
            }
        for (int e = 0; e < 21; ++e)
            for (int lane = 0; lane < 2; ++lane) {
                w.row[parity].split_double[0][e][lane] = k.phase[phase][e];
                w.row[parity].split_double[1][e][lane] = k.phase[partner[phase]][e];
            }
    }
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
    for (int k = 0; k < planes; ++k)
        if (dst.planes[k].data == nullptr)
            return false;
    return true;
}

// Eval supplies: max_value (255 or 65535), block_pixels (8 or 16) and
//   static auto block(const uint8_t* const rows[5], int64_t x0, const parity_weights& w)
// for the pixels x0 .. x0 + block_pixels - 1 (x0 even), reading columns
// x0 - 2 .. x0 + block_pixels + 1 only, returning what write_blocks takes
// (std::array<channel_words, block_pixels / 8> unless the file adds its own).
template <typename Eval, matrix_out Out>
void run_matrix(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p,
                int32_t min_width)
{
    if (!matrix_admissible<Eval, Out>(dst, src, min_width))
        return;
    bayer_phases phases{};
    if (!matrix_bayer_phases(src.fourcc, phases))
        return;
    matrix_weights weights;
    build_matrix_weights(weights, p, dst.fourcc, static_cast<float>(Eval::max_value), phases);

    const int64_t w = src.width;
    const int64_t h = src.height;
    const int64_t last = w - 2 - Eval::block_pixels;
    constexpr int planes = plane_count<Out>();
    for (int64_t y = 0; y < h; ++y) {
        const uint8_t* rows[5];
        for (int d = -2; d <= 2; ++d)
            rows[d + 2] = matrix_source_row(src, y + d);
        uint8_t* out[3] = {};
        for (int k = 0; k < planes; ++k)
            out[k] = dst.planes[k].data + y * dst.planes[k].pitch;
        const parity_weights& pw = weights.row[y & 1];
        // Blocks from column 2; the last one is moved back to end at column
        // w - 3 and recomputes some pixels to the same values.
        for (int64_t x0 = 2;; x0 += Eval::block_pixels) {
            if (x0 > last)
                x0 = last;
            write_blocks<Out>(out, x0, Eval::block(rows, x0, pw));
            if (x0 == last)
                break;
        }
        for (int k = 0; k < planes; ++k)
            copy_border_samples(out[k], w, pixel_bytes<Out>());
    }
}

// I420: the even row's pair sums of both chroma channels wait in a line
// buffer for the odd row; each chroma sample is the plain sum of the four
// rounded values shifted right by two.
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

    matrix_weights weights;
    build_matrix_weights(weights, p, dst.fourcc, 255.0f, phases);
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
            const auto blocks = Eval::block(rows, x0, pw);
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                const channel_words& v = blocks[b];
                const int64_t xb = x0 + 8 * static_cast<int64_t>(b);
                store_block<matrix_out::i420>(out, xb, v);
                for (int c = 0; c < 2; ++c) {
                    // Adjacent lanes are the two columns of one chroma sample.
                    const __m128i pair = _mm_hadd_epi16(v.c[c + 1], v.c[c + 1]);
                    __m128i* slot = reinterpret_cast<__m128i*>(sums[c] + xb);
                    if (!odd) {
                        _mm_storel_epi64(slot, pair);
                    } else {
                        const __m128i total = _mm_srli_epi16(_mm_add_epi16(pair, _mm_loadl_epi64(slot)), 2);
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

} // namespace
} // namespace img_pipe
