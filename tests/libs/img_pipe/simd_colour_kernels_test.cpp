// Mono and colour conversions of the SSE and AVX2 sets against a scalar
// oracle written from the formulas, on images that end at a guard page with
// canaries in the row padding; golden values, SSE == AVX2, awkward widths
// and striped == whole through the dispatch.
#include "img_pipe/simd_colour_kernels.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_rgb_kernels.h"
#include "img_pipe/kernel_set.h"
#include "kernel_bench.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace {
namespace simd_colour_kernels_test {

using orv_test::guarded_buffer;
using colour_kernel = void (*)(img::img_descriptor, img::img_descriptor);
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

using img_pipe_test::fcc;

// The whole group of features must be present, hence the comparison with need and not with zero: a
// CPU with AVX but without FMA does not count as the AVX2 level.
bool has_level(bool avx2)
{
    const uint32_t need = avx2 ? (img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma)
                               : (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41);
    return (img_pipe::cpu_feature_mask() & need) == need;
}

// Codes that are not listed get 8, the size of RGB6, so a new format has to be added here first.
// The trailing space of "Y16 " is part of the code.
int bytes_per_pixel(const char* f)
{
    const std::string s(f);
    return s == "Y800" ? 1 : s == "Y16 " ? 2 : s == "BGR3" ? 3 : s == "BGR4" ? 4 : 8;
}

// ---- The oracle, from the formulas -----------------------------------------

int q15(int a, int c)
{
    // c is a weight in units of 2^-15, and 16384 is half a unit of the result, so the product is
    // rounded to nearest. q15(255, 9797) is 2514619 >> 15 = 76.
    return (a * c + 16384) >> 15;
}

// Each product is rounded on its own before the sum, and the kernels must reproduce exactly that;
// rounding once at the end can differ by one. For 10, 20, 30 the terms are 1 + 12 + 9 = 22.
int luma8(int b, int g, int r)
{
    const int y = q15(b, 3735) + q15(g, 19234) + q15(r, 9797);
    return y < 0 ? 0 : (y > 255 ? 255 : y);
}

// 0.299, 0.587 and 0.114 in units of 2^-16, rounded half up.
int luma16(int b, int g, int r)
{
    // The weights add up to 65536, so white stays 65535. Its weighted sum is close to 2^32 and
    // would overflow an int, hence the 64-bit products.
    return static_cast<int>((int64_t{r} * 19595 + int64_t{g} * 38470 + int64_t{b} * 7471 + 32768) >> 16);
}

// The index counts 16-bit words and not bytes, low byte first; put_word writes the same order.
int word(const uint8_t* p, int i)
{
    return p[2 * i] | (p[2 * i + 1] << 8);
}

void put_word(std::vector<uint8_t>& out, int v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// One destination pixel from one source pixel.
std::vector<uint8_t> oracle(const std::string& dst, const std::string& src, const uint8_t* s)
{
    std::vector<uint8_t> out;
    if (src == "Y800" || src == "Y16 ") {
        // Going from 16 to 8 bits takes the high byte without rounding: 0xABCD becomes 0xAB.
        const int grey8 = src == "Y800" ? s[0] : word(s, 0) >> 8;
        // Going from 8 to 16 bits leaves the low byte zero, so 255 becomes 0xFF00 and not 65535.
        // Only the alpha word below is a full 65535.
        const int grey16 = src == "Y800" ? s[0] * 256 : word(s, 0);
        if (dst == "RGB6") {
            for (int c = 0; c < 3; ++c)
                put_word(out, grey16);
            put_word(out, 65535);
            return out;
        }
        out.assign(3, static_cast<uint8_t>(grey8));
        if (dst == "BGR4")
            out.push_back(255);
        return out;
    }
    if (src == "RGB6") {
        if (dst == "Y16 ") {
            // Despite the letters of the code, the first word of an RGB6 pixel is blue, the second
            // green and the third red.
            put_word(out, luma16(word(s, 0), word(s, 1), word(s, 2)));
            return out;
        }
        // Bytes 1, 3 and 5 are the high bytes of the three colour words; the low bytes have no
        // influence on 8-bit results.
        if (dst == "Y800")
            return {static_cast<uint8_t>(luma8(s[1], s[3], s[5]))};
        out = {s[1], s[3], s[5]};
        // Unlike the conversions from grey, which set alpha to 255, this one carries over the high
        // byte of the source alpha.
        if (dst == "BGR4")
            out.push_back(s[7]);
        return out;
    }
    return {static_cast<uint8_t>(luma8(s[0], s[1], s[2]))}; // Y800 from BGR3/BGR4
}

// ---- Kernels under test ------------------------------------------------------

struct kernel_case {
    const char* dst;
    const char* src;
    colour_kernel kernel;
    bool avx2;
    // Smallest width the kernel accepts, in pixels. Wider images need not be a multiple of it, but
    // one pixel less must leave the destination untouched.
    int32_t block;
};

// Most tests below loop over this table, so a kernel added here is covered by them at once,
// provided that oracle and bytes_per_pixel know its formats and block is its true minimum.
const kernel_case kernels[] = {
    {"BGR3", "Y800", ks::bgr3_from_y800, false, 16}, {"BGR4", "Y800", ks::bgr4_from_y800, false, 16},
    {"RGB6", "Y800", ks::rgb6_from_y800, false, 16}, {"BGR3", "Y16 ", ks::bgr3_from_y16, false, 8},
    {"BGR4", "Y16 ", ks::bgr4_from_y16, false, 8},   {"RGB6", "Y16 ", ks::rgb6_from_y16, false, 8},
    {"Y800", "BGR3", ks::y800_from_bgr3, false, 8},  {"Y800", "BGR4", ks::y800_from_bgr4, false, 8},
    {"Y800", "RGB6", ks::y800_from_rgb6, false, 8},  {"Y16 ", "RGB6", ks::y16_from_rgb6, false, 8},
    {"BGR3", "RGB6", ks::bgr3_from_rgb6, false, 16}, {"BGR4", "RGB6", ks::bgr4_from_rgb6, false, 4},
    {"Y800", "BGR3", ka::y800_from_bgr3, true, 16},  {"Y800", "BGR4", ka::y800_from_bgr4, true, 16},
    {"Y800", "RGB6", ka::y800_from_rgb6, true, 16},  {"Y16 ", "RGB6", ka::y16_from_rgb6, true, 16},
    {"BGR4", "Y800", ka::bgr4_from_y800, true, 32},
};

std::string name(const kernel_case& k)
{
    return std::string(k.avx2 ? "avx2 " : "sse ") + k.src + " -> " + k.dst;
}

using simd_test::canary;
using simd_test::plane_buffer;

// Runs k on a source whose pixels come from fill(x, y, byte index) and
// returns the destination.
template <typename Fill>
std::unique_ptr<plane_buffer> run(const kernel_case& k, int32_t width, int32_t height, int32_t padding,
                                  int32_t dst_lead, Fill&& fill, plane_buffer*& src_out,
                                  std::unique_ptr<plane_buffer>& src_keep)
{
    // The source buffer goes to src_keep, which owns it, and src_out is only a plain pointer to
    // it, so the caller must keep src_keep alive while it reads the source.
    const int sb = bytes_per_pixel(k.src), db = bytes_per_pixel(k.dst);
    src_keep = std::make_unique<plane_buffer>(width * sb, height, padding, 0);
    // fill is called row by row and byte by byte in ascending order, so a generator with a fixed
    // seed gives the same image each time.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * sb; ++i)
            src_keep->row(y)[i] = fill(i / sb, y, i % sb);
    src_out = src_keep.get();
    // The three extra padding bytes give the destination rows something to check even when the
    // source has no padding; dst_lead shifts the start of the image and with it the alignment.
    auto dst = std::make_unique<plane_buffer>(width * db, height, padding + 3, dst_lead);
    k.kernel(dst->descriptor(k.dst, width, height), src_keep->descriptor(k.src, width, height));
    return dst;
}

TEST(simd_colour_kernels, every_pixel_matches_the_oracle)
{
    // Widths on, just below and just above the blocks of 4, 8, 16 and 32, so that images with and
    // without a remainder after the last full block occur.
    const int32_t widths[] = {4, 5, 8, 13, 16, 17, 31, 32, 33, 47, 64, 100, 131};
    struct layout {
        int32_t height, padding, dst_lead;
    };
    const layout layouts[] = {{1, 0, 0}, {3, 5, 4}, {4, 16, 32}, {2, 1, 1}};
    for (const kernel_case& k : kernels) {
        if (!has_level(k.avx2))
            continue;
        const int sb = bytes_per_pixel(k.src), db = bytes_per_pixel(k.dst);
        for (int32_t w : widths) {
            if (w < k.block)
                continue;
            for (const layout& l : layouts) {
                SCOPED_TRACE(name(k) + " width " + std::to_string(w) + " height " + std::to_string(l.height) +
                             " padding " + std::to_string(l.padding) + " lead " + std::to_string(l.dst_lead));
                std::mt19937 rng(static_cast<uint32_t>(w * 7 + l.height));
                plane_buffer* src = nullptr;
                std::unique_ptr<plane_buffer> keep;
                const auto dst = run(k, w, l.height, l.padding, l.dst_lead,
                                     [&](int32_t, int32_t, int) { return static_cast<uint8_t>(rng()); }, src, keep);
                // Counting stops at four wrong pixels, so a broken kernel reports a few positions
                // and not the whole image.
                int wrong = 0;
                for (int32_t y = 0; y < l.height && wrong < 4; ++y)
                    for (int32_t x = 0; x < w && wrong < 4; ++x) {
                        // The expected pixel is worked out from the source bytes that the kernel
                        // was given, one pixel at a time, so the block structure of the kernel
                        // cannot leak into the expectation.
                        const std::vector<uint8_t> want = oracle(k.dst, k.src, src->row(y) + x * sb);
                        const std::vector<uint8_t> got(dst->row(y) + x * db, dst->row(y) + (x + 1) * db);
                        if (got != want) {
                            ++wrong;
                            ADD_FAILURE() << "pixel " << x << "," << y;
                        }
                    }
                for (int32_t i = 0; i < l.dst_lead; ++i)
                    ASSERT_EQ(dst->memory->data()[i], canary) << "byte before the image";
                // The last row is left out because the image ends at the guard page and has no
                // padding after that row.
                for (int32_t y = 0; y + 1 < l.height; ++y)
                    for (int32_t i = w * db; i < dst->pitch; ++i)
                        ASSERT_EQ(dst->row(y)[i], canary) << "row " << y << " padding byte " << i;
            }
        }
    }
}

TEST(simd_colour_kernels, golden_values)
{
    struct colour {
        int b, g, r;
        int want;
    };
    // Columns are blue, green, red and the expected luma. White is the sum of the three single
    // colours, 29 + 150 + 76 = 255, which shows that rounding each term loses nothing there.
    const colour luma_8[] = {{0, 0, 255, 76},   {255, 0, 0, 29},  {0, 255, 0, 150},
                             {255, 255, 255, 255}, {10, 20, 30, 22}, {128, 128, 128, 128}};
    // Full green gives 38469 and not its weight 38470, because 65535 * 38470 + 32768 lies just
    // below 38470 * 65536.
    const colour luma_16[] = {{0, 0, 65535, 19595}, {65535, 0, 0, 7471}, {0, 65535, 0, 38469},
                              {65535, 65535, 65535, 65535}, {1000, 2000, 3000, 2185}};
    for (const kernel_case& k : kernels) {
        const std::string grey(k.dst);
        if (!has_level(k.avx2) || (grey != "Y800" && grey != "Y16 "))
            continue;
        SCOPED_TRACE(name(k));
        const int sb = bytes_per_pixel(k.src);
        const bool sixteen = std::string(k.dst) == "Y16 ";
        // The two arrays differ in length, so both arms are turned into spans to give the
        // conditional a single type.
        for (const colour& c : sixteen ? std::span<const colour>(luma_16) : std::span<const colour>(luma_8)) {
            plane_buffer* src = nullptr;
            std::unique_ptr<plane_buffer> keep;
            const int v[3] = {c.b, c.g, c.r};
            const auto dst = run(k, k.block, 1, 0, 0,
                                 [&](int32_t, int32_t, int i) -> uint8_t {
                                     // An 8-bit value v is placed as v << 8, so even bytes become
                                     // 0 and odd bytes v: 255 gives 00 FF. Alpha is all ones so
                                     // that a kernel which adds it to the luma is caught.
                                     if (sb == 8) // words; 8-bit values go to the high byte
                                         return i >= 6 ? 0xFF
                                                       : static_cast<uint8_t>(
                                                             (sixteen ? v[i / 2] : v[i / 2] << 8) >> (8 * (i % 2)));
                                     return i < 3 ? static_cast<uint8_t>(v[i]) : 0xFF;
                                 },
                                 src, keep);
            // All pixels have the same colour, and the last one of the block is read, which
            // depends on the upper end of the vector being put in the right order.
            const int got = sixteen ? word(dst->row(0), k.block - 1) : dst->row(0)[k.block - 1];
            EXPECT_EQ(got, c.want) << c.b << " " << c.g << " " << c.r;
        }
    }
    // Only the high bytes of 16-bit colours count for the 8-bit luma.
    for (const kernel_case& k : kernels) {
        if (!has_level(k.avx2) || std::string(k.dst) != "Y800" || std::string(k.src) != "RGB6")
            continue;
        plane_buffer* src = nullptr;
        std::unique_ptr<plane_buffer> keep;
        // Each word is 0x00FF, which would become 1 if it were rounded to 8 bits; taking the high
        // byte gives 0.
        const auto dst =
            run(k, k.block, 1, 0, 0, [](int32_t, int32_t, int i) -> uint8_t { return i % 2 ? 0x00 : 0xFF; }, src, keep);
        EXPECT_EQ(dst->row(0)[0], 0) << name(k);
    }
}

TEST(simd_colour_kernels, grey_and_alpha_golden_values)
{
    struct grey_case {
        colour_kernel kernel;
        const char *dst, *src;
        std::vector<uint8_t> pixel; // source pixel
        std::vector<uint8_t> want;  // destination pixel
    };
    // The RGB6 to BGR4 pixel has distinct bytes, so a swapped channel or a low byte taken by
    // mistake shows up: the high bytes are 22, 44, 66, and the alpha word 0x1234 gives 12.
    const grey_case cases[] = {
        {ks::bgr4_from_y800, "BGR4", "Y800", {0x7F}, {0x7F, 0x7F, 0x7F, 0xFF}},
        {ks::rgb6_from_y800, "RGB6", "Y800", {0x7F}, {0x00, 0x7F, 0x00, 0x7F, 0x00, 0x7F, 0xFF, 0xFF}},
        {ks::bgr4_from_rgb6, "BGR4", "RGB6", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x34, 0x12}, {0x22, 0x44, 0x66, 0x12}},
        {ks::bgr3_from_y16, "BGR3", "Y16 ", {0xCD, 0xAB}, {0xAB, 0xAB, 0xAB}},
    };
    if (!has_level(false))
        GTEST_SKIP();
    for (const grey_case& c : cases) {
        // run does not look at the block, so the 16 only completes the structure; the image width
        // is passed separately.
        const kernel_case k{c.dst, c.src, c.kernel, false, 16};
        plane_buffer* src = nullptr;
        std::unique_ptr<plane_buffer> keep;
        const auto dst = run(k, 16, 1, 0, 0, [&](int32_t, int32_t, int i) { return c.pixel[static_cast<std::size_t>(i)]; },
                             src, keep);
        const int db = bytes_per_pixel(c.dst);
        // Both ends of the 16 pixels are checked, as a wrong shuffle may spoil only one of them.
        for (int32_t x : {0, 15})
            EXPECT_EQ(std::vector<uint8_t>(dst->row(0) + x * db, dst->row(0) + (x + 1) * db), c.want)
                << c.src << " -> " << c.dst << " pixel " << x;
    }
}

TEST(simd_colour_kernels, sixteen_bit_luma_is_the_portable_kernels_and_within_one_unit_of_the_real_sum)
{
    // Every 16-bit word value in each channel once, in shuffled pixels.
    const int32_t w = 4096, h = 16;
    std::vector<int> order(65536);
    for (int i = 0; i < 65536; ++i)
        order[static_cast<std::size_t>(i)] = i;
    std::mt19937 rng(3);
    plane_buffer src(w * 8, h, 0, 0);
    for (int c = 0; c < 3; ++c) {
        // The order is shuffled again for each channel; with one order for all three, every pixel
        // would be grey and wrong weights with the right sum would pass.
        std::shuffle(order.begin(), order.end(), rng);
        // w * h is 4096 * 16 = 65536, exactly the number of word values, so i can index order
        // directly. Changing the size breaks this match.
        for (int32_t i = 0; i < w * h; ++i) {
            uint8_t* p = src.row(i / w) + 8 * (i % w) + 2 * c;
            p[0] = static_cast<uint8_t>(order[static_cast<std::size_t>(i)]);
            p[1] = static_cast<uint8_t>(order[static_cast<std::size_t>(i)] >> 8);
        }
    }
    plane_buffer portable(w * 2, h, 0, 0);
    img_pipe::kernels_generic::y16_from_rgb6(portable.descriptor("Y16 ", w, h), src.descriptor("RGB6", w, h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src.row(y) + 8 * x;
            const double real = 0.299 * word(s, 2) + 0.587 * word(s, 1) + 0.114 * word(s, 0);
            // The limit of 1 leaves room for two errors: rounding the result costs up to 0.5, and
            // weights rounded to 2^-16 as in luma16 cost up to about 0.37, since 0.587 * 65536 is
            // 38469.63 and is taken as 38470.
            ASSERT_LE(std::abs(word(portable.row(y) + 2 * x, 0) - real), 1.0) << x << " " << y;
        }
    const std::pair<colour_kernel, bool> sets[] = {{ks::y16_from_rgb6, false}, {ka::y16_from_rgb6, true}};
    for (const auto& [kernel, avx2] : sets) {
        if (!has_level(avx2))
            continue;
        plane_buffer mine(w * 2, h, 0, 0);
        kernel(mine.descriptor("Y16 ", w, h), src.descriptor("RGB6", w, h));
        // The SIMD results must equal the portable ones bit for bit, not just within the limit
        // above, so an image does not depend on the CPU. Both buffers are built with the same
        // arguments, which makes their lengths equal.
        EXPECT_TRUE(std::equal(mine.memory->bytes().begin(), mine.memory->bytes().end(),
                               portable.memory->bytes().begin()))
            << (avx2 ? "avx2" : "sse");
    }
}

TEST(simd_colour_kernels, avx2_luma_equals_sse_luma)
{
    if (!has_level(true) || !has_level(false))
        GTEST_SKIP();
    const std::pair<colour_kernel, colour_kernel> pairs[] = {{ks::y800_from_bgr3, ka::y800_from_bgr3},
                                                             {ks::y800_from_bgr4, ka::y800_from_bgr4},
                                                             {ks::y800_from_rgb6, ka::y800_from_rgb6},
                                                             {ks::y16_from_rgb6, ka::y16_from_rgb6}};
    // Entry i names the formats of pairs[i], so the two lists must be kept in the same order.
    const char* formats[][2] = {{"Y800", "BGR3"}, {"Y800", "BGR4"}, {"Y800", "RGB6"}, {"Y16 ", "RGB6"}};
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        // 1021 is 63 * 16 + 13, so both levels have to deal with a remainder, and they split the
        // row into blocks at different places.
        const int32_t w = 1021, h = 5;
        std::mt19937 rng(7);
        plane_buffer src(w * bytes_per_pixel(formats[i][1]), h, 0, 0);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t b = 0; b < src.row_bytes; ++b)
                src.row(y)[b] = static_cast<uint8_t>(rng());
        plane_buffer a(w * bytes_per_pixel(formats[i][0]), h, 0, 0), b(w * bytes_per_pixel(formats[i][0]), h, 0, 0);
        pairs[i].first(a.descriptor(formats[i][0], w, h), src.descriptor(formats[i][1], w, h));
        pairs[i].second(b.descriptor(formats[i][0], w, h), src.descriptor(formats[i][1], w, h));
        EXPECT_TRUE(std::equal(a.memory->bytes().begin(), a.memory->bytes().end(), b.memory->bytes().begin()))
            << formats[i][1] << " -> " << formats[i][0];
    }
}

TEST(simd_colour_kernels, narrower_than_a_block_writes_nothing)
{
    for (const kernel_case& k : kernels) {
        // The second condition keeps the width at 1 or more; the smallest block in the table is 4,
        // which is run at width 3.
        if (!has_level(k.avx2) || k.block < 2)
            continue;
        plane_buffer* src = nullptr;
        std::unique_ptr<plane_buffer> keep;
        const auto dst = run(k, k.block - 1, 2, 0, 0, [](int32_t, int32_t, int) { return uint8_t{7}; }, src, keep);
        // The whole buffer is compared, not just the rows, so a partial store anywhere in it is
        // noticed.
        for (uint8_t b : dst->memory->bytes())
            ASSERT_EQ(b, canary) << name(k);
    }
}

TEST(simd_colour_kernels, striped_equals_whole_through_the_dispatch)
{
    for (const uint32_t mask : {0x0Fu, 0x7Fu}) {
        if (!has_level(mask == 0x7F))
            continue;
        // Only the format pair of each entry is used, and the mask decides which implementation
        // the dispatch may take. Entries marked avx2 are therefore also run with the lower mask,
        // where their formats have to be served by something else.
        for (const kernel_case& k : kernels)
            for (const orv_test::bench_geometry& g :
                 {orv_test::bench_geometry{16, 8, 0, 0}, orv_test::bench_geometry{37, 13, 5, 4},
                  orv_test::bench_geometry{133, 24, 0, 32}}) {
                const orv_test::bench_result r = orv_test::run_conversion(fcc(k.dst), fcc(k.src), g, mask);
                EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact)
                    << name(k) << " mask " << mask << " at " << g.width << "x" << g.height << ": " << r.describe();
            }
    }
}

TEST(simd_colour_kernels, avx2_has_the_grey_from_colour_rows_and_grey_to_bgra)
{
    const img_pipe::kernel_set avx2 = img_pipe::avx2_kernel_set(), sse = img_pipe::sse_kernel_set();
    // Returns the first match over the tables of one set, or null when no table has a row for
    // these formats and this width.
    auto find = [](const img_pipe::kernel_set& set, const char* dst, const char* src, int32_t w) {
        const img_pipe::image_key d{fcc(dst), w, 2, 0}, s{fcc(src), w, 2, 0};
        for (std::size_t t = 0; t < set.table_count; ++t)
            if (img_pipe::table_kernel k = img_pipe::find_row(set.tables[t](), d, s))
                return k;
        return img_pipe::table_kernel{nullptr};
    };
    // The pairs of widths pin the limit of a row from both sides: 16 finds the AVX2 kernel and 15
    // does not.
    EXPECT_EQ(find(avx2, "Y800", "BGR4", 16), ka::y800_from_bgr4);
    EXPECT_EQ(find(avx2, "Y800", "BGR4", 15), nullptr);
    EXPECT_EQ(find(sse, "Y800", "BGR4", 8), ks::y800_from_bgr4);
    EXPECT_EQ(find(avx2, "BGR4", "Y800", 64), ka::bgr4_from_y800);
    EXPECT_EQ(find(avx2, "BGR4", "Y800", 31), nullptr);
    // Null at a width of 64 means that the set has no such row at all, not that the image is too
    // narrow.
    EXPECT_EQ(find(avx2, "BGR3", "Y800", 64), nullptr);
    EXPECT_EQ(find(sse, "BGR4", "RGB6", 4), ks::bgr4_from_rgb6);
    EXPECT_EQ(find(sse, "BGR3", "RGB6", 15), nullptr);
    // The kernel itself is tested from width 8, but its row asks for more than 15, so the limits
    // in the tables can be stricter than those in the kernels.
    EXPECT_EQ(find(sse, "BGR4", "Y16 ", 15), nullptr);
}

} // namespace simd_colour_kernels_test
} // namespace
