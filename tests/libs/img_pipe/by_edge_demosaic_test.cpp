// Edge-directed demosaic of the SSE and AVX2 sets against a scalar oracle
// written from the formulas, on guard-page images; getters, coefficient
// conversion, stripes and the vector sets' records.
#include "img_pipe/by_edge_demosaic.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_edge_demosaic.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/simd_streaming_rows.h"
#include "img_pipe/sse_encodings.h"
#include "img_pipe/stripes.h"
#include "img_pipe/transform_state.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {
namespace by_edge_demosaic_test {

using img_pipe::image_key;
using img_pipe::matrix_op;
using img_pipe::transform_params;
using img_pipe_test::fcc;
using simd_test::has_sse;
using simd_test::has_avx2;

struct kernel_under_test {
    const char* name;
    matrix_op kernel;
    int bytes_per_pixel;
    bool avx2;
};

// The SSE rows' legacy-encoded copy, which processors without AVX run, run
// here whatever the processor (on one with AVX the set runs the VEX-encoded
// copy of the same rows).
template <matrix_op Kernel>
void with_legacy_sse_copies(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    img_pipe::force_sse_legacy_copies(true);
    Kernel(dst, src, p);
    img_pipe::force_sse_legacy_copies(false);
}

const kernel_under_test kernels[] = {
    {"sse_bgr4", &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8, 4, false},
    {"sse_bgr3", &img_pipe::kernels_sse::by_edge_bgr3_from_bayer8, 3, false},
    {"sse_legacy_bgr4", &with_legacy_sse_copies<&img_pipe::kernels_sse::by_edge_bgr4_from_bayer8>, 4, false},
    {"sse_legacy_bgr3", &with_legacy_sse_copies<&img_pipe::kernels_sse::by_edge_bgr3_from_bayer8>, 3, false},
    {"avx2_bgr4", &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8, 4, true},
    {"avx2_bgr3", &img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8, 3, true},
};

bool runnable(const kernel_under_test& k)
{
    return k.avx2 ? has_avx2() : has_sse();
}

// ---- The oracle, from the formulas -------------------------------------

// The truncating means of the portable kernel's formulas.
int mean2(int p, int q)
{
    return (p + q) >> 1;
}

int mean4(int p, int q, int r, int s)
{
    return (p + q + r + s) >> 2;
}

int coefficient(float f)
{
    if (std::isnan(f))
        return 0;
    if (f <= -1.0f)
        return -64;
    if (f >= 3.98f)
        return 255;
    return static_cast<int>(std::trunc(f * 64.0f));
}

int floor_div64(int sum)
{
    return sum >= 0 ? sum / 64 : -((-sum + 63) / 64);
}

// Colour ('B', 'G', 'R') at column parity of each row type, and the colour
// of that row's non-green sites.
struct row_kind {
    char even, odd, row_colour;
};
const row_kind bg{'B', 'G', 'B'}, gb{'G', 'B', 'B'}, gr{'G', 'R', 'R'}, rg{'R', 'G', 'R'};

void row_kinds(uint32_t fourcc, row_kind& even, row_kind& odd)
{
    if (fourcc == fcc("GBRG")) {
        even = gb;
        odd = rg;
    } else if (fourcc == fcc("GRBG")) {
        even = gr;
        odd = bg;
    } else if (fourcc == fcc("RGGB")) {
        even = rg;
        odd = gb;
    } else {
        even = bg;
        odd = gr;
    }
}

// BGR(A) bytes of the described rows, width*bpp per row, rows packed.
std::vector<uint8_t> oracle(const img::img_descriptor& src, const transform_params& p, int bpp)
{
    const int w = src.width, h = src.height;
    const uint8_t* base = src.planes[0].data;
    const std::ptrdiff_t pitch = src.planes[0].pitch;
    auto at = [&](int r, int x) { return int{base[r * pitch + x]}; };
    row_kind even{}, odd{};
    row_kinds(src.fourcc, even, odd);
    int k[9];
    for (int i = 0; i < 9; ++i)
        k[i] = coefficient(p.color_matrix[i]);
    std::vector<uint8_t> out(static_cast<std::size_t>(w) * h * bpp);
    for (int r = 0; r < h; ++r) {
        int above = r - 1, below = r + 1;
        if (r == 0)
            above = (src.stripe_flags & 1) != 0 ? -1 : 1;
        if (r == h - 1)
            below = (src.stripe_flags & 2) != 0 ? h : h - 2;
        const row_kind kind = r % 2 == 0 ? even : odd;
        uint8_t* line = &out[static_cast<std::size_t>(r) * w * bpp];
        for (int x = 1; x < w - 1; ++x) {
            const int c = at(r, x), cl = at(r, x - 1), cr = at(r, x + 1);
            const int a = at(above, x), al = at(above, x - 1), ar = at(above, x + 1);
            const int b = at(below, x), bl = at(below, x - 1), br = at(below, x + 1);
            const char site = x % 2 == 0 ? kind.even : kind.odd;
            const char other = kind.row_colour == 'B' ? 'R' : 'B';
            int R = 0, G = 0, B = 0;
            auto set = [&](char colour, int v) { (colour == 'R' ? R : colour == 'G' ? G : B) = v; };
            if (site != 'G') {
                set(site, c);
                const int H = std::abs(cl - cr), V = std::abs(a - b);
                G = H < V ? mean2(cl, cr) : V < H ? mean2(a, b) : mean4(cl, cr, a, b);
                set(other, mean4(al, ar, bl, br));
            } else {
                set(kind.row_colour, mean2(cl, cr));
                set(other, mean2(a, b));
                G = c;
                if (p.green_smoothing != 0 && std::abs(al - ar) <= 6 && std::abs(al - bl) <= 6)
                    G = (al + ar + bl + br + 4 * c) >> 3;
            }
            if (p.color_matrix_enable != 0) {
                auto mix = [&](int row) {
                    const int sum = k[3 * row] * R + k[3 * row + 1] * G + k[3 * row + 2] * B;
                    return std::clamp(floor_div64(sum), 0, 255);
                };
                const int r2 = mix(0), g2 = mix(1), b2 = mix(2);
                R = r2;
                G = g2;
                B = b2;
            }
            uint8_t* px = line + x * bpp;
            px[0] = static_cast<uint8_t>(B);
            px[1] = static_cast<uint8_t>(G);
            px[2] = static_cast<uint8_t>(R);
            if (bpp == 4)
                px[3] = 255;
        }
        std::memcpy(line, line + bpp, bpp);
        std::memcpy(line + (w - 1) * bpp, line + (w - 2) * bpp, bpp);
    }
    return out;
}

// ---- Fixtures -----------------------------------------------------------

// Deterministic samples: a flat-ish region (so smoothing and ties happen)
// and a noisy one.
uint8_t sample(uint32_t seed, int r, int x)
{
    uint32_t v = seed * 2654435761u ^ static_cast<uint32_t>(r * 7919 + x * 104729);
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    if (((r / 3) + (x / 11)) % 2 == 0)
        return static_cast<uint8_t>(100 + v % 9);
    return static_cast<uint8_t>(v);
}

// A source whose last byte (after one spare row below when with_neighbours)
// sits before a guard page; the described rows start one row in when
// with_neighbours, so the flags may name real rows above and below.
struct source_image {
    orv_test::guarded_buffer buffer;
    img::img_descriptor desc{};

    source_image(uint32_t fourcc, int w, int h, int pitch, bool with_neighbours, uint32_t seed)
        : buffer(static_cast<std::size_t>(pitch) * (h + (with_neighbours ? 1 : 0)) + w + (with_neighbours ? 0 : -pitch))
    {
        const int rows = h + (with_neighbours ? 2 : 0);
        for (int r = 0; r < rows; ++r)
            for (int x = 0; x < w; ++x)
                buffer.data()[static_cast<std::size_t>(r) * pitch + x] = sample(seed, r, x);
        desc.fourcc = fourcc;
        desc.width = w;
        desc.height = h;
        desc.size = pitch * (h - 1) + w;
        desc.stripe_flags = with_neighbours ? 3u : 0u;
        desc.planes[0].data = buffer.data() + (with_neighbours ? pitch : 0);
        desc.planes[0].pitch = pitch;
    }
};

constexpr uint8_t sentinel = 0xA5;

struct dest_image {
    orv_test::guarded_buffer buffer;
    img::img_descriptor desc{};
    int row_bytes;

    dest_image(int w, int h, int bpp, int pitch)
        : buffer(static_cast<std::size_t>(pitch) * (h - 1) + static_cast<std::size_t>(w) * bpp, sentinel),
          row_bytes(w * bpp)
    {
        desc.fourcc = fcc(bpp == 4 ? "BGR4" : "BGR3");
        desc.width = w;
        desc.height = h;
        desc.size = static_cast<int32_t>(buffer.size());
        desc.planes[0].data = buffer.data();
        desc.planes[0].pitch = pitch;
    }

    std::vector<uint8_t> rows() const
    {
        std::vector<uint8_t> out;
        for (int r = 0; r < desc.height; ++r) {
            const uint8_t* p = desc.planes[0].data + static_cast<std::ptrdiff_t>(r) * desc.planes[0].pitch;
            out.insert(out.end(), p, p + row_bytes);
        }
        return out;
    }

    bool gaps_untouched() const
    {
        for (int r = 0; r + 1 < desc.height; ++r)
            for (int i = row_bytes; i < desc.planes[0].pitch; ++i)
                if (desc.planes[0].data[static_cast<std::ptrdiff_t>(r) * desc.planes[0].pitch + i] != sentinel)
                    return false;
        return true;
    }
};

transform_params make_params(bool smooth, bool matrix, const float (&m)[9])
{
    transform_params p;
    p.green_smoothing = smooth ? 1 : 0;
    p.color_matrix_enable = matrix ? 1 : 0;
    std::memcpy(p.color_matrix, m, sizeof m);
    return p;
}

// Includes entries that clamp (-1.2, 4.1), truncate and NaN.
const float saturating_matrix[9] = {1.40625f, -0.203125f, -0.2f, -1.2f, 2.3f, 0.1f, 4.1f, -0.5f,
                                    std::numeric_limits<float>::quiet_NaN()};
const float mild_matrix[9] = {0.9f, 0.2f, -0.1f, 0.05f, 1.1f, -0.15f, -0.3f, 0.25f, 1.3f};
// Sums beyond the 16-bit range both ways: a row of -1 (down to -48960) and
// a row of the largest factor (up to 195075).
const float wide_sum_matrix[9] = {-1.0f, -1.0f, -1.0f, 0.6f, 0.3f, 0.2f, 4.0f, 4.0f, 4.0f};

const char* const bayer_codes[] = {"BA81", "GBRG", "RGGB", "GRBG"};

// ---- Oracle comparisons -------------------------------------------------

TEST(by_edge_demosaic, equals_the_formulas_for_every_code_switch_width_and_layout)
{
    const int sse_widths[] = {32, 34, 46, 48, 64, 66, 96, 98, 128, 130};
    const int avx2_widths[] = {64, 66, 96, 98, 128, 130, 194};
    struct layout {
        int src_extra, dst_extra, height;
        bool neighbours;
    };
    // Pitch extras mix destination rows aligned to 16 and 32 bytes with
    // unaligned ones inside one image.
    const layout layouts[] = {{0, 0, 2, false}, {3, 4, 6, true}, {0, 16, 4, false}, {5, 12, 8, true}};
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        for (int w : k.avx2 ? std::span<const int>(avx2_widths) : std::span<const int>(sse_widths))
            for (const char* code : bayer_codes)
                for (const layout& l : layouts)
                    for (int sw = 0; sw < 4; ++sw) {
                        const bool smooth = (sw & 1) != 0, matrix = (sw & 2) != 0;
                        const transform_params p =
                            make_params(smooth, matrix,
                                        l.height == 6   ? saturating_matrix
                                        : l.height == 8 ? wide_sum_matrix
                                                        : mild_matrix);
                        source_image src(fcc(code), w, l.height, w + l.src_extra, l.neighbours,
                                         static_cast<uint32_t>(w * 31 + sw));
                        dest_image dst(w, l.height, k.bytes_per_pixel, w * k.bytes_per_pixel + l.dst_extra);
                        k.kernel(dst.desc, src.desc, p);
                        ASSERT_EQ(dst.rows(), oracle(src.desc, p, k.bytes_per_pixel))
                            << k.name << " " << code << " width " << w << " height " << l.height << " smooth "
                            << smooth << " matrix " << matrix << " dst extra " << l.dst_extra;
                        ASSERT_TRUE(dst.gaps_untouched()) << k.name << " width " << w;
                    }
    }
}

TEST(by_edge_demosaic, sse_and_avx2_give_identical_bytes_from_width_64)
{
    if (!has_avx2() || !has_sse())
        GTEST_SKIP() << "needs SSE4.1 and AVX2";
    for (int w = 64; w <= 200; w += 2)
        for (int bpp : {3, 4}) {
            const transform_params p = make_params(w % 4 == 0, w % 6 == 0, mild_matrix);
            source_image src(fcc(bayer_codes[w % 4]), w, 4, w, false, static_cast<uint32_t>(w));
            dest_image a(w, 4, bpp, w * bpp), b(w, 4, bpp, w * bpp);
            (bpp == 4 ? img_pipe::kernels_sse::by_edge_bgr4_from_bayer8
                      : img_pipe::kernels_sse::by_edge_bgr3_from_bayer8)(a.desc, src.desc, p);
            (bpp == 4 ? img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8
                      : img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8)(b.desc, src.desc, p);
            ASSERT_EQ(a.rows(), b.rows()) << "width " << w << " bpp " << bpp;
        }
}

TEST(by_edge_demosaic, bgr3_is_bgr4_without_its_fourth_byte)
{
    for (const auto& k : {kernels[0], kernels[2]}) {
        if (!runnable(k))
            continue;
        const matrix_op bgr3 = k.avx2 ? img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8
                                      : img_pipe::kernels_sse::by_edge_bgr3_from_bayer8;
        const transform_params p = make_params(true, true, mild_matrix);
        source_image src(fcc("RGGB"), 130, 6, 130, false, 7);
        dest_image four(130, 6, 4, 520), three(130, 6, 3, 390);
        k.kernel(four.desc, src.desc, p);
        bgr3(three.desc, src.desc, p);
        const std::vector<uint8_t> a = four.rows(), b = three.rows();
        for (std::size_t px = 0; px < 130 * 6; ++px)
            ASSERT_EQ(std::memcmp(&a[px * 4], &b[px * 3], 3), 0) << k.name << " pixel " << px;
    }
}

// The smallest pitch from row_bytes on that places the first row of an
// image of `rows` rows (an even number) ending right before a guard page
// `offset` bytes past a cache line: with an odd number of pitches between
// the first and the last row every residue can be reached.
int pitch_starting_at(int row_bytes, int rows, int offset)
{
    for (int pitch = row_bytes;; ++pitch) {
        const int64_t size = static_cast<int64_t>(pitch) * (rows - 1) + row_bytes;
        if ((64 - size % 64) % 64 == offset)
            return pitch;
    }
}

// A packed destination of `code` pixels, `h` rows `pitch` apart from `first`.
img::img_descriptor rows_from(uint8_t* first, const char* code, int w, int h, int pitch)
{
    img::img_descriptor dst{};
    dst.fourcc = fcc(code);
    dst.width = w;
    dst.height = h;
    dst.size = pitch * (h - 1) + w * (code[3] == '4' ? 4 : 3);
    dst.planes[0].data = first;
    dst.planes[0].pitch = pitch;
    return dst;
}

// The bytes of every row of `dst`, without what lies between rows.
std::vector<uint8_t> rows_of(const img::img_descriptor& dst, int row_bytes)
{
    std::vector<uint8_t> rows;
    for (int r = 0; r < dst.height; ++r) {
        const uint8_t* line = dst.planes[0].data + static_cast<std::ptrdiff_t>(r) * dst.planes[0].pitch;
        rows.insert(rows.end(), line, line + row_bytes);
    }
    return rows;
}

int offset_past_line(const uint8_t* p)
{
    return static_cast<int>(reinterpret_cast<uintptr_t>(p) % 64);
}

// Sources and destinations at the offsets consumers' allocators give (0,
// 16, 32, 48 bytes past a cache line), at 4-byte offsets between and at odd
// bytes, every image ending at a guard page. The pitches that place them so
// shift each row's alignment against the row before, so every head length
// (even and odd) of the streamed rows and the rows without a pixel on a
// cache line are met.
TEST(by_edge_demosaic, equals_the_formulas_at_every_offset_past_a_cache_line)
{
    const int sse_widths[] = {32, 34, 66, 130};
    const int avx2_widths[] = {64, 66, 130, 194};
    const int dst_offsets[] = {0, 16, 32, 48, 4, 8, 12, 20, 36, 60, 1, 2, 3, 7, 33};
    const int src_offsets[] = {0, 16, 32, 48, 1};
    int run = 0;
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        for (int w : k.avx2 ? std::span<const int>(avx2_widths) : std::span<const int>(sse_widths))
            for (int dst_offset : dst_offsets)
                for (int src_offset : src_offsets) {
                    ++run;
                    const int h = run % 2 == 0 ? 4 : 6;
                    const bool smooth = run % 3 != 0, matrix = run % 4 < 2;
                    const transform_params p = make_params(smooth, matrix, mild_matrix);
                    const char* code = bayer_codes[run % 4];
                    source_image src(fcc(code), w, h, pitch_starting_at(w, h, src_offset), false,
                                     static_cast<uint32_t>(run));
                    dest_image dst(w, h, k.bytes_per_pixel,
                                   pitch_starting_at(w * k.bytes_per_pixel, h, dst_offset));
                    ASSERT_EQ(offset_past_line(src.desc.planes[0].data), src_offset);
                    ASSERT_EQ(offset_past_line(dst.desc.planes[0].data), dst_offset);
                    k.kernel(dst.desc, src.desc, p);
                    ASSERT_EQ(dst.rows(), oracle(src.desc, p, k.bytes_per_pixel))
                        << k.name << " " << code << " width " << w << " height " << h << " smooth " << smooth
                        << " matrix " << matrix << " dst offset " << dst_offset << " src offset " << src_offset;
                    ASSERT_TRUE(dst.gaps_untouched()) << k.name << " width " << w << " dst offset " << dst_offset;
                }
    }
}

// Every row at the same offset past a cache line (pitches of whole lines,
// as a frame of 1920 BGR4 pixels has), for every offset 0..63 (rows on a
// line streamed from it, rows off one streamed from their first line
// boundary; widths from one block to many): the rows write exactly their
// pixels, nothing before the first row or after the last.
TEST(by_edge_demosaic, rows_at_one_offset_write_exactly_their_pixels)
{
    const int h = 4;
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        for (int w : {k.avx2 ? 64 : 32, 96, 112, 130, 290, 530, 1040, 1234}) {
            source_image src(fcc(bayer_codes[w % 4]), w, h, w, false, static_cast<uint32_t>(w));
            const transform_params p = make_params(true, w % 3 == 0, mild_matrix);
            const std::vector<uint8_t> expected = oracle(src.desc, p, k.bytes_per_pixel);
            const int row_bytes = w * k.bytes_per_pixel;
            const int pitch = (row_bytes + 63) / 64 * 64;
            for (int offset = 0; offset < 64; ++offset) {
                // Spare bytes before and after the image, all checked.
                orv_test::guarded_buffer buffer(static_cast<std::size_t>(pitch) * (h + 2), sentinel);
                const img::img_descriptor dst = rows_from(buffer.data() + pitch + offset,
                                                          k.bytes_per_pixel == 4 ? "BGR4" : "BGR3", w, h, pitch);
                ASSERT_EQ(offset_past_line(dst.planes[0].data), offset);
                k.kernel(dst, src.desc, p);
                for (int r = 0; r < h; ++r) {
                    const uint8_t* line = dst.planes[0].data + static_cast<std::ptrdiff_t>(r) * pitch;
                    for (const uint8_t* q = line + row_bytes; q < line + pitch; ++q)
                        ASSERT_EQ(*q, sentinel) << k.name << " width " << w << " offset " << offset << " row " << r;
                }
                EXPECT_EQ(rows_of(dst, row_bytes), expected) << k.name << " width " << w << " offset " << offset;
                for (const uint8_t* q = buffer.data(); q < dst.planes[0].data; ++q)
                    ASSERT_EQ(*q, sentinel) << k.name << " width " << w << " offset " << offset << " before";
                for (const uint8_t* q = dst.planes[0].data + dst.size; q < buffer.data() + buffer.size(); ++q)
                    ASSERT_EQ(*q, sentinel) << k.name << " width " << w << " offset " << offset << " after";
            }
        }
    }
}

// BGR4 rows 1-3 bytes off a multiple of 4 are streamed from their first
// line boundary in 128-byte units put together in registers from two
// neighbouring blocks, their first and last bytes written from copies of
// the row's first and last blocks. Every width from the smallest to two
// blocks past it (every length of what follows the last whole unit, units
// that start in the row's first block or in the pixel after it) at every
// destination offset 0..63, with a pitch (an image cut out of a wider one)
// that moves each row 17 bytes against the row before, so one image meets
// several shifts and both parities of a unit's first pixel: the rows hold
// the formulas' bytes and nothing around or between them is written.
// Long AVX2 BGR3 rows without the colour matrix are streamed from a pixel
// that starts a cache line (1-64 pixels in: a row on a line takes its first
// 64 as its head) in units of 64 pixels, the pixels after the last unit
// from copies of the row's last two blocks: every width from just under
// the first streamed one to two units past it meets every head and every
// tail length the same way.
TEST(by_edge_demosaic, rows_at_every_byte_offset_and_width_equal_the_formulas)
{
    const int h = 4;
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        const int bpp = k.bytes_per_pixel;
        const int min_width = bpp == 3 ? 254 : k.avx2 ? 64 : 32;
        const int max_width = bpp == 3 ? 256 + 130 : min_width + 66;
        int run = 0;
        for (int w = min_width; w <= max_width; w += 2)
            for (int offset = 0; offset < 64; ++offset, ++run) {
                const char* code = bayer_codes[run % 4];
                const bool smooth = run % 2 == 0, matrix = run % 3 == 0;
                source_image src(fcc(code), w, h, w, false, static_cast<uint32_t>(run));
                const transform_params p = make_params(smooth, matrix, mild_matrix);
                const int row_bytes = bpp * w;
                const int pitch = row_bytes + 64 + 17;
                // 64 spare bytes before the image and after it.
                orv_test::guarded_buffer buffer(static_cast<std::size_t>(pitch) * h + 128, sentinel);
                const img::img_descriptor dst = rows_from(
                    buffer.data() + 64 + (offset - offset_past_line(buffer.data() + 64) + 64) % 64, bpp == 4 ? "BGR4" : "BGR3",
                    w, h, pitch);
                ASSERT_EQ(offset_past_line(dst.planes[0].data), offset);
                k.kernel(dst, src.desc, p);
                ASSERT_EQ(rows_of(dst, row_bytes), oracle(src.desc, p, bpp)) << k.name << " " << code << " width " << w << " offset "
                                                        << offset << " smooth " << smooth << " matrix " << matrix;
                for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(buffer.size()); ++i) {
                    const std::ptrdiff_t from_image = buffer.data() + i - dst.planes[0].data;
                    const bool in_a_row =
                        from_image >= 0 && from_image / pitch < h && from_image % pitch < row_bytes;
                    if (!in_a_row) {
                        ASSERT_EQ(buffer.data()[i], sentinel) << k.name << " width " << w << " offset " << offset
                                                              << " byte " << from_image << " from the image";
                    }
                }
            }
    }
}

// Stripes cut at multiples of four rows with the flags the stripe maker
// sets give the whole image's bytes.
TEST(by_edge_demosaic, stripes_equal_the_whole_image)
{
    const int w = 130, h = 40;
    source_image src(fcc("BA81"), w, h, w, false, 11);
    const transform_params p = make_params(true, true, saturating_matrix);
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        dest_image whole(w, h, k.bytes_per_pixel, w * k.bytes_per_pixel);
        k.kernel(whole.desc, src.desc, p);
        for (uint64_t stripe_rows : {4u, 8u, 12u}) {
            dest_image striped(w, h, k.bytes_per_pixel, w * k.bytes_per_pixel);
            const uint64_t count = (h + stripe_rows - 1) / stripe_rows;
            for (uint64_t i = 0; i < count; ++i) {
                const bool last = i + 1 == count;
                k.kernel(img_pipe::make_stripe(striped.desc, i, stripe_rows, last),
                         img_pipe::make_stripe(src.desc, i, stripe_rows, last), p);
            }
            EXPECT_EQ(striped.rows(), whole.rows()) << k.name << " stripes of " << stripe_rows;
        }
    }
}

// The pipeline step on the work pool, with the CPU mask choosing the set.
TEST(by_edge_demosaic, pipeline_step_on_the_pool_equals_the_formulas)
{
    const int w = 256, h = 256;
    source_image src(fcc("GRBG"), w, h, w, false, 5);
    const transform_params p = make_params(true, true, mild_matrix);
    const std::vector<uint8_t> expected = oracle(src.desc, p, 4);
    for (uint32_t mask : {0x0Fu, 0x7Fu}) {
        if ((mask == 0x7F && !has_avx2()) || !has_sse())
            continue;
        img_pipe::transform_state_create_params cp;
        auto state = img_pipe::create_transform_state(cp);
        img_pipe::transform_pipe_params pp;
        pp.cpu_level_mask = mask;
        pp.max_concurrency = 4;
        state->select_kernels(pp);
        dest_image dst(w, h, 4, w * 4);
        img_pipe::functions::transform_by_edge_to_dst(*state, dst.desc, src.desc, p);
        EXPECT_EQ(dst.rows(), expected) << "mask " << mask;
    }
}

// ---- Cases worked out by hand -------------------------------------------

struct small_image {
    std::vector<uint8_t> src;
    int w, h;
    img::img_descriptor desc{};
    small_image(const char* code, int width, int height, uint8_t fill)
        : src(static_cast<std::size_t>(width) * height, fill), w(width), h(height)
    {
        desc.fourcc = fcc(code);
        desc.width = w;
        desc.height = h;
        desc.size = w * h;
        desc.planes[0].data = src.data();
        desc.planes[0].pitch = w;
    }
    uint8_t& at(int r, int x) { return src[static_cast<std::size_t>(r) * w + x]; }
};

std::vector<uint8_t> run(const kernel_under_test& k, const small_image& s, const transform_params& p)
{
    std::vector<uint8_t> out(static_cast<std::size_t>(s.w) * s.h * k.bytes_per_pixel);
    img::img_descriptor dst{};
    dst.planes[0].data = out.data();
    dst.planes[0].pitch = s.w * k.bytes_per_pixel;
    k.kernel(dst, s.desc, p);
    return out;
}

const uint8_t* pixel(const std::vector<uint8_t>& out, const small_image& s, int bpp, int r, int x)
{
    return &out[(static_cast<std::size_t>(r) * s.w + x) * bpp];
}

TEST(by_edge_demosaic, hand_worked_cases)
{
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        const int w = k.avx2 ? 64 : 32, bpp = k.bytes_per_pixel;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        // A uniform source gives its value everywhere, with or without
        // smoothing.
        for (bool smooth : {false, true}) {
            small_image s("RGGB", w, 4, 77);
            const auto out = run(k, s, make_params(smooth, false, identity));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], (bpp == 4 && i % 4 == 3) ? 255 : 77) << k.name << " byte " << i;
        }
        // Green at a blue site from its left, right, up and down samples,
        // by truncating means (averages that round up give one more).
        struct blue_site_case {
            uint8_t left, right, up, down, expected_green;
        };
        const blue_site_case blue_sites[] = {
            {10, 11, 20, 21, 15},  // equal gradients: (10 + 11 + 20 + 21) >> 2
            {0, 200, 175, 174, 174}, // steeper row: (175 + 174) >> 1
        };
        for (const auto& c : blue_sites) {
            small_image s("BA81", w, 4, 50);
            s.at(2, 9) = c.left;
            s.at(2, 11) = c.right;
            s.at(1, 10) = c.up;
            s.at(3, 10) = c.down;
            const auto out = run(k, s, make_params(false, false, identity));
            EXPECT_EQ(pixel(out, s, bpp, 2, 10)[1], c.expected_green) << k.name << " " << int{c.left};
        }
        // Smoothing at a green site (BA81 row 0, odd column): a difference
        // of 6 smooths, 7 does not, in either tested pair.
        struct smoothing_case {
            int al, ar, bl;
            uint8_t expected_green;
        };
        const smoothing_case cases[] = {
            {100, 106, 100, 0}, // (4 c + 100 + 106 + 100 + 100) >> 3
            {100, 107, 100, 200},
            {100, 100, 106, 0},
            {100, 100, 107, 200},
        };
        for (const auto& c : cases) {
            small_image s("BA81", w, 4, 100);
            s.at(2, 5) = 200; // green site of a bg row; a is row 1, b is row 3
            s.at(1, 4) = static_cast<uint8_t>(c.al);
            s.at(1, 6) = static_cast<uint8_t>(c.ar);
            s.at(3, 4) = static_cast<uint8_t>(c.bl);
            const auto out = run(k, s, make_params(true, false, identity));
            const int expected = c.expected_green != 0 ? c.expected_green : (c.al + c.ar + c.bl + 100 + 4 * 200) >> 3;
            EXPECT_EQ(pixel(out, s, bpp, 2, 5)[1], expected) << k.name << " " << c.al << "," << c.ar << "," << c.bl;
        }
        // The identity matrix reproduces the matrix-off output; 3.0 on the
        // diagonal saturates a uniform 250.
        {
            small_image s("GBRG", w, 6, 0);
            for (int r = 0; r < 6; ++r)
                for (int x = 0; x < w; ++x)
                    s.at(r, x) = sample(9, r, x);
            EXPECT_EQ(run(k, s, make_params(true, true, identity)), run(k, s, make_params(true, false, identity)))
                << k.name;
            const float triple[9] = {3, 0, 0, 0, 3, 0, 0, 0, 3};
            small_image flat("GBRG", w, 2, 250);
            const auto out = run(k, flat, make_params(false, true, triple));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_EQ(out[i], 255) << k.name;
        }
        // Pixel 0 equals pixel 1 and the last equals the one before it.
        {
            small_image s("GRBG", w, 2, 0);
            for (int x = 0; x < w; ++x) {
                s.at(0, x) = static_cast<uint8_t>(x * 7);
                s.at(1, x) = static_cast<uint8_t>(255 - x * 5);
            }
            const auto out = run(k, s, make_params(false, false, identity));
            for (int r = 0; r < 2; ++r) {
                EXPECT_EQ(std::memcmp(pixel(out, s, bpp, r, 0), pixel(out, s, bpp, r, 1), bpp), 0) << k.name;
                EXPECT_EQ(std::memcmp(pixel(out, s, bpp, r, w - 1), pixel(out, s, bpp, r, w - 2), bpp), 0)
                    << k.name;
            }
        }
    }
}

TEST(by_edge_demosaic, coefficient_conversion)
{
    const struct {
        float f;
        int16_t k;
    } cases[] = {
        {1.0f, 64},      {-0.203125f, -13}, {-0.2f, -12},  {-1.5f, -64}, {-1.0f, -64},
        {-0.99f, -63},   {3.9f, 249},       {3.97f, 254},  {3.98f, 255}, {5.0f, 255},
        {0.0f, 0},       {-0.0f, 0},        {0.015f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 255},     {-std::numeric_limits<float>::infinity(), -64},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::kernels_generic::edge_matrix_factor(c.f), c.k) << c.f;
    transform_params p = make_params(true, false, saturating_matrix);
    const auto block = img_pipe::make_demosaic_coefficients<16>(p);
    EXPECT_EQ(block.k[3][15], -64);
    EXPECT_EQ(block.k[8][0], 0);
    EXPECT_EQ(block.color_matrix_enable, 0);
    EXPECT_EQ(block.green_smoothing, 1);
}

// ---- Getters, tables and the set records -------------------------------

TEST(by_edge_getter, admits_only_what_the_table_rows_allow)
{
    using getter = matrix_op (*)(image_key, image_key) noexcept;
    const struct {
        const char* set;
        getter get;
        int min_width;
        matrix_op bgr4, bgr3;
    } sets[] = {
        {"sse", &img_pipe::kernels_sse::get_by_edge_kernel, 32, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8,
         &img_pipe::kernels_sse::by_edge_bgr3_from_bayer8},
        {"avx2", &img_pipe::kernels_avx2::get_by_edge_kernel, 64, &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8,
         &img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8},
    };
    for (const auto& s : sets) {
        const int m = s.min_width;
        for (const char* code : bayer_codes) {
            EXPECT_EQ(s.get({fcc("BGR4"), m, 2, 0}, {fcc(code), m, 2, 0}), s.bgr4) << s.set << code;
            EXPECT_EQ(s.get({fcc("BGR3"), m + 2, 4, 0}, {fcc(code), m + 2, 4, 0}), s.bgr3) << s.set << code;
        }
        const struct {
            const char* what;
            image_key dst, src;
        } declined[] = {
            {"sizes differ", {fcc("BGR4"), m, 4, 0}, {fcc("BA81"), m, 6, 0}},
            {"odd width", {fcc("BGR4"), m + 1, 4, 0}, {fcc("BA81"), m + 1, 4, 0}},
            {"odd height", {fcc("BGR4"), m, 5, 0}, {fcc("BA81"), m, 5, 0}},
            {"too narrow", {fcc("BGR4"), m - 2, 4, 0}, {fcc("BA81"), m - 2, 4, 0}},
            {"too low", {fcc("BGR4"), m, 0, 0}, {fcc("BA81"), m, 0, 0}},
            {"16-bit source", {fcc("BGR4"), m, 4, 0}, {fcc("BG16"), m, 4, 0}},
            {"other destination", {fcc("RGB6"), m, 4, 0}, {fcc("BA81"), m, 4, 0}},
        };
        for (const auto& d : declined)
            EXPECT_EQ(s.get(d.dst, d.src), nullptr) << s.set << " " << d.what;
    }
    EXPECT_EQ(img_pipe::kernels_sse::by_edge_table().size(), 8u);
    EXPECT_EQ(img_pipe::kernels_avx2::by_edge_table().size(), 8u);
}

// A call the getter would not make writes nothing.
TEST(by_edge_demosaic, inadmissible_images_are_left_untouched)
{
    for (const auto& k : kernels) {
        if (!runnable(k))
            continue;
        const int m = k.avx2 ? 64 : 32;
        const struct {
            const char* code;
            int w, h;
        } cases[] = {{"BA81", m - 2, 4}, {"BA81", m + 1, 4}, {"BA81", m, 3}, {"BA81", m, 0}, {"BG16", m, 4}};
        for (const auto& c : cases) {
            small_image s(c.code, std::max(c.w, 1), std::max(c.h, 1), 9);
            s.desc.width = c.w;
            s.desc.height = c.h;
            std::vector<uint8_t> out(static_cast<std::size_t>(m + 2) * 4 * 4, sentinel);
            img::img_descriptor dst{};
            dst.planes[0].data = out.data();
            dst.planes[0].pitch = (m + 2) * 4;
            k.kernel(dst, s.desc, make_params(false, false, mild_matrix));
            EXPECT_EQ(out, std::vector<uint8_t>(out.size(), sentinel)) << k.name << " " << c.code << " " << c.w;
        }
    }
}

std::string describe_rows(std::span<const img_pipe::kernel_entry> rows)
{
    std::string s;
    for (const auto& r : rows) {
        if (!s.empty())
            s += "; ";
        const auto code = [](uint32_t f) {
            return std::string{static_cast<char>(f), static_cast<char>(f >> 8), static_cast<char>(f >> 16),
                               static_cast<char>(f >> 24)};
        };
        s += code(r.dst_fourcc) + "<" + code(r.src_fourcc) + " " + std::to_string(r.min_width) + "," +
             std::to_string(r.min_height) + "," + std::to_string(r.width_multiple) + "," +
             std::to_string(r.height_multiple);
    }
    return s;
}

TEST(simd_kernel_sets, records_and_every_table_row)
{
    const std::vector<std::string> sse_tables = {
        "BGR3<RGB6 16,1,1,1; BGR4<RGB6 4,1,1,1",
        "GRCP<RGB6 16,1,2,1; RGCP<RGB6 16,1,2,1; GBCP<RGB6 16,1,2,1; BGCP<RGB6 16,1,2,1; GRDP<RGB6 16,1,2,1; "
        "RGDP<RGB6 16,1,2,1; GBDP<RGB6 16,1,2,1; BGDP<RGB6 16,1,2,1; GRCp<RGB6 16,1,2,1; RGCp<RGB6 16,1,2,1; "
        "GBCp<RGB6 16,1,2,1; BGCp<RGB6 16,1,2,1",
        "BA81<BGR3 16,1,2,1; GBRG<BGR3 16,1,2,1; GRBG<BGR3 16,1,2,1; RGGB<BGR3 16,1,2,1; BA81<BGR4 16,1,2,1; "
        "GBRG<BGR4 16,1,2,1; GRBG<BGR4 16,1,2,1; RGGB<BGR4 16,1,2,1",
        "Y12p<Y16  16,1,2,1; Y1DP<Y16  16,1,2,1; Y12P<Y16  16,1,2,1",
        "BGR3<Y800 16,1,1,1; BGR4<Y800 16,1,1,1; RGB6<Y800 16,1,1,1",
        "BGR3<Y16  16,1,1,1; BGR4<Y16  16,1,1,1; RGB6<Y16  16,1,1,1",
        "I420<YU8p 32,2,2,2",
        "BGR4<YU8p 16,1,1,1; BGR3<YU8p 16,1,1,1",
        "BA81<YU8p 16,1,2,1; GBRG<YU8p 16,1,2,1; RGGB<YU8p 16,1,2,1; GRBG<YU8p 16,1,2,1",
        "YU8p<YUY2 16,1,2,1; YUY2<YU8p 16,1,2,1",
        "I420<YUY2 16,2,2,2",
        "BGR4<UYVY 16,1,2,1; BGR4<YUY2 16,1,2,1; BGR3<UYVY 16,1,2,1; BGR3<YUY2 16,1,2,1",
        "Y800<YUY2 16,1,2,1; Y800<UYVY 16,1,2,1",
        "BGR4<I420 16,2,2,2; BGR3<I420 16,2,2,2",
        "YU8p<Y411 16,1,4,1; YU8p<Y412 16,1,4,1; Y411<YU8p 16,1,4,1; Y412<YU8p 16,1,4,1",
        "I420<Y412 16,2,4,2; I420<Y411 16,2,4,2",
        "Y800<Y411 16,1,4,1; Y800<Y412 16,1,4,1",
        "BGR4<Y411 16,1,4,1; BGR4<Y412 16,1,4,1; BGR3<Y411 16,1,4,1; BGR3<Y412 16,1,4,1",
        "RGB6<YUGp 16,1,1,1; BGR4<YUGp 16,1,1,1; BGR3<YUGp 16,1,1,1",
        "Y800<BGR3 8,1,1,1; Y800<BGR4 8,1,1,1; Y800<RGB6 8,1,1,1",
        "Y16 <RGB6 8,1,1,1",
        "BGR4<HSV4 1,1,1,1; BGR4<HSV3 1,1,1,1",
        "BG16<BA81 16,1,1,1; GB16<GBRG 16,1,1,1; RG16<RGGB 16,1,1,1; BA16<GRBG 16,1,1,1; Y16 <Y800 16,1,1,1; "
        "RAW2<RAW1 16,1,1,1",
        "BA81<BG16 16,1,1,1; GBRG<GB16 16,1,1,1; RGGB<RG16 16,1,1,1; GRBG<BA16 16,1,1,1; Y800<Y16  16,1,1,1; "
        "RAW1<RAW2 16,1,1,1",
    };
    const std::vector<std::string> avx2_tables = {
        "BGR4<YU8p 32,1,1,1; BGR3<YU8p 16,1,1,1",
        "BGR3<YUGp 16,1,1,1; BGR4<YUGp 16,1,1,1; RGB6<YUGp 16,1,1,1",
        "BGR4<YUY2 32,1,2,1; BGR4<UYVY 32,1,2,1; BGR3<YUY2 32,1,2,1; BGR3<UYVY 32,1,2,1",
        "BGR4<Y411 32,1,4,1; BGR4<Y412 32,1,4,1; BGR3<Y411 32,1,4,1; BGR3<Y412 32,1,4,1",
        "BA81<YU8p 32,1,2,1; GBRG<YU8p 32,1,2,1; RGGB<YU8p 32,1,2,1; GRBG<YU8p 32,1,2,1",
        "BGR4<I420 16,2,2,2; BGR3<I420 16,2,2,2",
        "Y800<BGR3 16,1,1,1; Y800<BGR4 16,1,1,1; Y800<RGB6 16,1,1,1",
        "Y16 <RGB6 16,1,1,1",
        "BGR4<Y800 32,1,1,1",
    };
    const struct {
        const char* name;
        img_pipe::kernel_set set;
        uint64_t mask;
        const std::vector<std::string>& tables;
    } sets[] = {
        {"sse", img_pipe::sse_kernel_set(), 4, sse_tables},
        {"avx2", img_pipe::avx2_kernel_set(), 0x20, avx2_tables},
    };
    for (const auto& s : sets) {
        EXPECT_EQ(s.set.required_mask, s.mask) << s.name;
        EXPECT_NE(s.set.get_edge_op, nullptr) << s.name;
        EXPECT_EQ(s.set.param_lookups, nullptr) << s.name;
        EXPECT_EQ(s.set.param_lookup_count, 0u) << s.name;
        ASSERT_EQ(s.set.table_count, s.tables.size()) << s.name;
        std::set<std::pair<uint32_t, uint32_t>> pairs;
        for (std::size_t t = 0; t < s.set.table_count; ++t) {
            EXPECT_EQ(describe_rows(s.set.tables[t]()), s.tables[t]) << s.name << " getter " << t + 1;
            for (const auto& r : s.set.tables[t]())
                EXPECT_TRUE(pairs.emplace(r.dst_fourcc, r.src_fourcc).second) << s.name << " pair in two rows";
        }
    }
    // The sets' slot 2 is the by-edge getter of each.
    const image_key dst{fcc("BGR4"), 64, 2, 0}, src{fcc("RGGB"), 64, 2, 0};
    EXPECT_EQ(img_pipe::sse_kernel_set().get_edge_op(dst, src), &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8);
    EXPECT_EQ(img_pipe::avx2_kernel_set().get_edge_op(dst, src), &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8);
}

// The polarization kernels' geometry checks at their edges.
TEST(simd_geometry_checks, edges)
{
    using check5 = bool (*)(int32_t, int32_t, int32_t, int32_t, int32_t) noexcept;
    const struct {
        const char* what;
        check5 check;
        int32_t w, h, src_pitch, dst_pitch, dst_size;
        bool ok;
    } five[] = {
        {"quad rows: 3 + 3*7 bytes", &img_pipe::check_geometry_quad_rows, 6, 4, 6, 3, 24, true},
        {"quad rows: one byte short", &img_pipe::check_geometry_quad_rows, 6, 4, 6, 3, 23, false},
        {"quad rows: source pitch below width", &img_pipe::check_geometry_quad_rows, 6, 4, 5, 3, 24, false},
        {"quad rows: odd height", &img_pipe::check_geometry_quad_rows, 6, 3, 6, 3, 24, false},
        {"quad rows x2: 6 + 6*7 bytes", &img_pipe::check_geometry_quad_rows_x2, 6, 4, 12, 6, 48, true},
        {"quad rows x2: one byte short", &img_pipe::check_geometry_quad_rows_x2, 6, 4, 12, 6, 47, false},
        {"quad rows x2: destination pitch short", &img_pipe::check_geometry_quad_rows_x2, 6, 4, 12, 5, 48, false},
        {"half x8: 24 + 24 bytes", &img_pipe::check_geometry_half_x8_b, 6, 4, 12, 24, 48, true},
        {"half x8: odd width", &img_pipe::check_geometry_half_x8_b, 5, 4, 12, 24, 48, false},
        {"half x8: negative width", &img_pipe::check_geometry_half_x8_b, -6, 4, 12, 24, 48, false},
        {"half x8: products past 32 bits", &img_pipe::check_geometry_half_x8_b, 0x40000000, 4, 0x7FFFFFFF,
         0x7FFFFFFF, 0x7FFFFFFF, false},
    };
    for (const auto& c : five)
        EXPECT_EQ(c.check(c.w, c.h, c.src_pitch, c.dst_pitch, c.dst_size), c.ok) << c.what;
    // Either of the two four-byte sources too narrow fails, however wide the
    // other one is.
    EXPECT_TRUE(img_pipe::check_geometry_planes_x8(4, 2, 4, 16, 16, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x8(4, 2, 4, 15, 1000, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x8(4, 2, 4, 1000, 15, 32, 64));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x8(4, 0, 4, 16, 16, 32, 64));
    EXPECT_TRUE(img_pipe::check_geometry_planes_x16(4, 2, 8, 32, 32, 64, 128));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x16(4, 2, 8, 31, 1000, 64, 128));
    EXPECT_FALSE(img_pipe::check_geometry_planes_x16(4, 2, 8, 32, 32, 64, 127));
}

// Which set serves the by-edge slot, by CPU mask and width.
TEST(simd_kernel_sets, by_edge_slot_is_served_by_width_and_mask)
{
    if (!has_avx2() || !has_sse())
        GTEST_SKIP() << "needs SSE4.1 and AVX2";
    const uint32_t detected = img_pipe::cpu_feature_mask();
    const struct {
        uint32_t mask;
        int width;
        matrix_op expected;
    } cases[] = {
        {0x7F, 64, &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8},
        {0x7F, 62, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8},
        {0x7F, 32, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8},
        {0x0F, 64, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8},
        {0x01, 64, nullptr}, // the generic set's getter
    };
    for (const auto& c : cases) {
        const auto sets = img_pipe::select_kernel_sets(c.mask, detected);
        const image_key dst{fcc("BGR4"), c.width, 4, 0}, src{fcc("BA81"), c.width, 4, 0};
        matrix_op found = nullptr;
        uint64_t from = 0;
        for (const auto& set : sets)
            if (set.get_edge_op != nullptr)
                if (matrix_op op = set.get_edge_op(dst, src)) {
                    found = op;
                    from = set.required_mask;
                    break;
                }
        if (c.expected != nullptr)
            EXPECT_EQ(found, c.expected) << c.mask << " width " << c.width;
        else
            EXPECT_TRUE(found == nullptr || from == 1) << c.mask << " width " << c.width;
    }
}

// Where a row's streamed lines begin: the first pixel (of 1, 2, 3, 4, 6, 8
// or 12 bytes) that starts a cache line, at every address in a line,
// against a search pixel by pixel (powers of two and odd sizes are computed,
// not searched).
TEST(streaming_rows, pixels_to_cache_line_is_the_first_pixel_on_a_line)
{
    alignas(64) static uint8_t line[128];
    for (const int32_t size : {1, 2, 3, 4, 6, 8, 12})
        for (int offset = 0; offset < 64; ++offset) {
            const uint8_t* row = line + offset;
            int32_t expected = -1;
            for (int32_t n = 0; n < 64 && expected < 0; ++n)
                if ((offset + n * size) % 64 == 0)
                    expected = n;
            EXPECT_EQ(img_pipe::pixels_to_cache_line(row, size), expected) << "size " << size << " offset " << offset;
        }
}

} // namespace by_edge_demosaic_test
} // namespace
