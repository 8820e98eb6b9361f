// Sample-depth kernels of the SSE set against an oracle written from the
// packed layouts, on images ending at a guard page with canaries in the row
// padding: unpack and reduce of every kind, 12-bit packing, 8 <-> 16 bits
// (the one-long-row path equal to the per-row path), the lookups' choices
// and striped == whole through the dispatch.
#include "img_pipe/simd_depth_kernels.h"
#include "fourcc_text.h"
#include "img_pipe/simd_polarization_kernels.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "kernel_bench.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
namespace simd_depth_kernels_test {

using orv_test::guarded_buffer;
using img_pipe::packing_kind;
namespace ks = img_pipe::kernels_sse;

using img_pipe_test::fcc;
using simd_test::has_sse;
using simd_test::canary;
using simd_test::plane_buffer;

// ---- The oracle, from the packed layouts ------------------------------------

struct source_kind {
    // Destination and source codes elsewhere in the file go through fcc, while sample_value
    // compares this text directly, so the trailing space of "Y10 " and the case of the last letter
    // (Y10P against Y10p) select different layouts.
    const char* fourcc;
    int bits;
    // Smallest run of pixels that fills whole bytes. A row of w pixels takes w / group_pixels *
    // group_bytes bytes, which is exact only when w is a multiple of group_pixels: 12 pixels of
    // Y10P take 12 / 4 * 5 = 15 bytes.
    int group_pixels;
    int group_bytes;
};

const source_kind sources[] = {
    {"Y10 ", 10, 1, 2}, {"Y10P", 10, 4, 5}, {"Y10p", 10, 4, 5}, {"Y12 ", 12, 1, 2},
    {"Y1DP", 12, 2, 3}, {"Y12P", 12, 2, 3}, {"Y12p", 12, 2, 3},
};

// Value of sample k of the group at g (unpacked: the raw word, unmasked).
unsigned sample_value(const std::string& f, const uint8_t* g, int k)
{
    // The whole 16-bit word is returned, stray high bits included, because the two expectations
    // treat them differently: expected16 shifts them out and expected8 masks them.
    if (f == "Y10 " || f == "Y12 ")
        return g[0] | (g[1] << 8);
    if (f == "Y10p") {
        // The five bytes form one little-endian 40-bit number with sample k at bit 10 * k. The
        // casts to uint64_t are needed since the shift by 32 would not fit an int. Bytes FF 03 00
        // 00 00 give 0x3FF for sample 0 and 0 for the other three.
        const uint64_t v = g[0] | (uint64_t{g[1]} << 8) | (uint64_t{g[2]} << 16) | (uint64_t{g[3]} << 24) |
                           (uint64_t{g[4]} << 32);
        return static_cast<unsigned>((v >> (10 * k)) & 0x3FF);
    }
    // The first four bytes hold the high 8 bits of one sample each; the fifth collects the low 2
    // bits of all four, with sample 0 in its lowest bits.
    if (f == "Y10P")
        return (g[k] << 2) | ((g[4] >> (2 * k)) & 3);
    // The three 12-bit layouts differ in where the shared nibbles go. The samples 0x123 and 0xABC
    // are 23 C1 AB in Y12p, 12 C3 AB in Y12P and 12 AB C3 in Y1DP; in each, the low nibble of the
    // shared byte belongs to sample 0.
    if (f == "Y12p")
        return k == 0 ? g[0] | ((g[1] & 0xF) << 8) : (g[1] >> 4) | (g[2] << 4);
    if (f == "Y12P")
        return k == 0 ? (g[0] << 4) | (g[1] & 0xF) : (g[2] << 4) | (g[1] >> 4);
    return k == 0 ? (g[0] << 4) | (g[2] & 0xF) : (g[1] << 4) | (g[2] >> 4); // Y1DP
}

uint16_t expected16(const source_kind& s, unsigned v)
{
    // Samples are aligned to the top of the word, with zeros below. The cut to 16 bits drops stray
    // high bits of unpacked words: 0xFC01 as a 10-bit sample becomes 0xFC01 << 6 = 0x3F0040, of
    // which 0x0040 stays.
    return static_cast<uint16_t>((v << (16 - s.bits)) & 0xFFFF);
}

uint8_t expected8(const source_kind& s, unsigned v)
{
    // Masking comes before the shift, otherwise stray bits above the sample would land in the
    // result: the 12-bit word 0xF123 becomes 0x123 and then 0x12, while without the mask the cast
    // would keep the same low byte only by truncation.
    return static_cast<uint8_t>((v & ((1u << s.bits) - 1)) >> (s.bits - 8));
}

img_pipe::table_kernel lookup(bool to8, const char* dst, const char* src, int32_t w, int32_t h,
                              int32_t src_w = -1)
{
    // A negative src_w means the source is as wide as the destination; only the case for
    // mismatched widths passes another value. Heights are equal in both keys.
    const img_pipe::image_key d{fcc(dst), w, h, 0}, s{fcc(src), src_w < 0 ? w : src_w, h, 0};
    return to8 ? img_pipe::sse_unpack_to8_lookup(&d, &s) : img_pipe::sse_unpack_to16_lookup(&d, &s);
}

TEST(simd_depth_kernels, unpack_and_reduce_match_the_layouts)
{
    if (!has_sse())
        GTEST_SKIP();
    for (const source_kind& s : sources)
        for (bool to8 : {false, true})
            for (int32_t w : {8, 12, 16, 20, 24, 28, 36, 64, 100, 130})
                for (int32_t h : {1, 3}) {
                    // Rows must hold whole groups, as the lookups decline partial ones and the
                    // ASSERT below would fail. In this list only width 130 is dropped, and only
                    // for the four-pixel groups of Y10P and Y10p.
                    if (w % s.group_pixels != 0)
                        continue;
                    SCOPED_TRACE(std::string(s.fourcc) + (to8 ? " to 8" : " to 16") + " width " + std::to_string(w) +
                                 " height " + std::to_string(h));
                    const img_pipe::table_kernel k = lookup(to8, to8 ? "Y800" : "Y16 ", s.fourcc, w, h);
                    ASSERT_NE(k, nullptr);
                    // Source and destination get different paddings, so a kernel that used one
                    // pitch for both images would go wrong from the second row on; that is what
                    // the height of 3 is for.
                    const plane_buffer src(w / s.group_pixels * s.group_bytes, h, 3);
                    src.fill_random(h, static_cast<uint32_t>(w + h));
                    const int out = to8 ? 1 : 2;
                    const plane_buffer dst(w * out, h, 5);
                    k(dst.descriptor(to8 ? "Y800" : "Y16 ", w, h), src.descriptor(s.fourcc, w, h));
                    // Caps the output at four failures for each image: the count is not reset
                    // between rows, so after the fourth mismatch the remaining rows are passed
                    // over too.
                    int wrong = 0;
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w && wrong < 4; ++x) {
                            // Integer division finds the group and the remainder the sample in it:
                            // pixel 6 of Y10P lies in the group at byte 6 / 4 * 5 = 5, as sample
                            // 2.
                            const unsigned v = sample_value(
                                s.fourcc, src.row(y) + x / s.group_pixels * s.group_bytes, x % s.group_pixels);
                            const unsigned got = to8 ? dst.row(y)[x] : dst.row(y)[2 * x] | (dst.row(y)[2 * x + 1] << 8);
                            const unsigned want = to8 ? expected8(s, v) : expected16(s, v);
                            if (got != want) {
                                ++wrong;
                                ADD_FAILURE() << "pixel " << x << "," << y << " got " << got << " want " << want;
                            }
                        }
                    EXPECT_TRUE(dst.padding_intact(h));
                }
}

struct bytes_case {
    const char* name;
    img_pipe::table_kernel kernel;
    const char *dst, *src;
    // Its length also tells the test how many pixels the group holds, so a new case needs exactly
    // one whole group here, not several.
    std::vector<uint8_t> group; // one source group, repeated over the row
    std::vector<uint8_t> want;  // the destination bytes of one group
};

TEST(simd_depth_kernels, golden_bytes)
{
    if (!has_sse())
        GTEST_SKIP();
    // These bytes are written out by hand and do not go through sample_value, so a mistake in the
    // oracle cannot hide the same mistake in a kernel. The kernels are named directly, without the
    // lookups.
    const bytes_case cases[] = {
        {"widen", ks::widen_8_to_16, "BG16", "BA81", {0xAB}, {0x00, 0xAB}},
        {"narrow", ks::narrow_16_to_8, "BA81", "BG16", {0xCD, 0xAB}, {0xAB}},
        {"ten unpacked, high bits shifted out", ks::unpacked10_to16, "Y16 ", "Y10 ", {0x01, 0xFC}, {0x40, 0x00}},
        {"twelve unpacked to 8, masked first", ks::unpacked12_to8, "Y800", "Y12 ", {0x23, 0xF1}, {0x12}},
        {"ten lsb-packed", ks::lsb10_to16, "Y16 ", "Y10p", {0xFF, 0x03, 0x00, 0x00, 0x00},
         {0xC0, 0xFF, 0, 0, 0, 0, 0, 0}},
        {"twelve mipi to 8", ks::mipi12_to8, "Y800", "Y1DP", {0x12, 0xAB, 0xC3}, {0x12, 0xAB}},
        {"twelve packed to 8", ks::packed12_to8, "Y800", "Y12P", {0x12, 0xC3, 0xAB}, {0x12, 0xAB}},
        {"Y12p from Y16", ks::y12p_from_y16, "Y12p", "Y16 ", {0x34, 0x12, 0xCD, 0xAB}, {0x23, 0xC1, 0xAB}},
        {"Y12P from Y16", ks::y12_packed_from_y16, "Y12P", "Y16 ", {0x34, 0x12, 0xCD, 0xAB}, {0x12, 0xC3, 0xAB}},
        {"Y1DP from Y16", ks::y12_mipi_from_y16, "Y1DP", "Y16 ", {0x34, 0x12, 0xCD, 0xAB}, {0x12, 0xAB, 0xC3}},
    };
    for (const bytes_case& c : cases)
        for (int32_t groups : {16, 17, 24}) {
            // Pixels a group: from the destination for the packers, else the source.
            const bool packer = std::string(c.src) == "Y16 " && c.want.size() == 3;
            // Both sides of a case must describe the same pixels. The packers read two 16-bit
            // words and write 3 bytes, hence 2 pixels; otherwise a 5-byte source group is 4
            // pixels, a 3-byte one 2, and the 1- or 2-byte ones a single pixel. With 17 groups the
            // widths are therefore 17, 34 or 68.
            const int32_t pixels_per_group =
                packer ? 2 : (c.group.size() == 5 ? 4 : (c.group.size() == 3 ? 2 : 1));
            const int32_t w = groups * pixels_per_group;
            const plane_buffer src(groups * static_cast<int32_t>(c.group.size()), 2, 0);
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t g = 0; g < groups; ++g)
                    std::copy(c.group.begin(), c.group.end(), src.row(y) + g * c.group.size());
            const plane_buffer dst(groups * static_cast<int32_t>(c.want.size()), 2, 0);
            c.kernel(dst.descriptor(c.dst, w, 2), src.descriptor(c.src, w, 2));
            for (int32_t y = 0; y < 2; ++y)
                for (int32_t g = 0; g < groups; ++g)
                    ASSERT_EQ(std::vector<uint8_t>(dst.row(y) + g * c.want.size(), dst.row(y) + (g + 1) * c.want.size()),
                              c.want)
                        << c.name << " width " << w << " group " << g << " row " << y;
        }
}

TEST(simd_depth_kernels, packing_matches_the_layouts_and_unpacks_back)
{
    if (!has_sse())
        GTEST_SKIP();
    const std::pair<const char*, img_pipe::table_kernel> packers[] = {
        {"Y12p", ks::y12p_from_y16}, {"Y12P", ks::y12_packed_from_y16}, {"Y1DP", ks::y12_mipi_from_y16}};
    // Widths are even because a 12-bit group holds two pixels, and start at 16. The steps of 2
    // just above 16 give rows that end at different distances from a multiple of 8 or 16 pixels.
    for (const auto& [format, kernel] : packers)
        for (int32_t w : {16, 18, 20, 22, 24, 26, 30, 64, 66, 202}) {
            SCOPED_TRACE(std::string(format) + " width " + std::to_string(w));
            const int32_t h = 3;
            const plane_buffer src(2 * w, h, 4);
            src.fill_random(h, static_cast<uint32_t>(w));
            const plane_buffer packed(w / 2 * 3, h, 3);
            kernel(packed.descriptor(format, w, h), src.descriptor("Y16 ", w, h));
            EXPECT_TRUE(packed.padding_intact(h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const unsigned word = src.row(y)[2 * x] | (src.row(y)[2 * x + 1] << 8);
                    // Packing keeps the upper 12 bits and truncates, without rounding: the word
                    // 0x123F is stored as 0x123, not 0x124.
                    ASSERT_EQ(sample_value(format, packed.row(y) + x / 2 * 3, x % 2), word >> 4) << x << "," << y;
                }
            // The SSE unpacker reads what the packer wrote.
            const plane_buffer back(2 * w, h, 0);
            lookup(false, "Y16 ", format, w, h)(back.descriptor("Y16 ", w, h), packed.descriptor(format, w, h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    ASSERT_EQ(back.row(y)[2 * x] | (back.row(y)[2 * x + 1] << 8),
                              (src.row(y)[2 * x] | (src.row(y)[2 * x + 1] << 8)) & 0xFFF0);
        }
}

TEST(simd_depth_kernels, eight_and_sixteen_bits_at_any_width_and_pitch)
{
    if (!has_sse())
        GTEST_SKIP();
    for (int32_t w : {16, 17, 24, 33, 100}) {
        // Without padding the rows follow each other directly and can be handled as one run; 16
        // keeps rows apart, and 5 makes the pitch odd, so 16-bit samples start at odd addresses in
        // some rows.
        for (int32_t padding : {0, 16, 5}) {
            SCOPED_TRACE("width " + std::to_string(w) + " padding " + std::to_string(padding));
            const int32_t h = 3;
            const plane_buffer bytes(w, h, padding);
            bytes.fill_random(h, static_cast<uint32_t>(w));
            const plane_buffer words(2 * w, h, padding);
            ks::widen_8_to_16(words.descriptor("Y16 ", w, h), bytes.descriptor("Y800", w, h));
            EXPECT_TRUE(words.padding_intact(h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(words.row(y)[2 * x], 0);
                    ASSERT_EQ(words.row(y)[2 * x + 1], bytes.row(y)[x]);
                    // Runs after the widened word was checked, and turns the same buffer into the
                    // input of the narrowing. With low bytes left at zero, a kernel that rounded
                    // or mixed them in would still pass.
                    words.row(y)[2 * x] = static_cast<uint8_t>(x * 37 + y); // low bytes must be dropped
                }
            const plane_buffer narrowed(w, h, padding);
            ks::narrow_16_to_8(narrowed.descriptor("Y800", w, h), words.descriptor("Y16 ", w, h));
            EXPECT_TRUE(narrowed.padding_intact(h));
            // Since only the high bytes count, narrowing must return the very bytes the widening
            // started from.
            for (int32_t y = 0; y < h; ++y)
                ASSERT_EQ(0, std::memcmp(narrowed.row(y), bytes.row(y), static_cast<std::size_t>(w)));
        }
    }
}

// Widened rows stream from their first cache-line boundary on: every
// destination offset past a line (the rows after the first at others),
// each image ending at a guard page.
TEST(simd_depth_kernels, widening_at_every_offset_past_a_cache_line)
{
    if (!has_sse())
        GTEST_SKIP();
    for (int32_t w : {16, 17, 40, 100, 257})
        for (int32_t offset : {0, 16, 32, 48, 2, 6, 30, 1, 3}) {
            SCOPED_TRACE("width " + std::to_string(w) + " offset " + std::to_string(offset));
            const int32_t h = 4;
            const plane_buffer bytes(w, h, 3);
            bytes.fill_random(h, static_cast<uint32_t>(w + offset));
            // The helper picks the row padding that puts the first row at the wanted offset; the
            // assertion below makes sure the offset was really reached, so the loop cannot quietly
            // test the same alignment again. At offsets 1 and 3 no whole number of 2-byte pixels
            // leads to a 64-byte boundary.
            const plane_buffer words(2 * w, h, simd_test::padding_for_offset(2 * w, h, offset));
            ASSERT_EQ(reinterpret_cast<uintptr_t>(words.first_row) % 64, static_cast<uintptr_t>(offset));
            ks::widen_8_to_16(words.descriptor("Y16 ", w, h), bytes.descriptor("Y800", w, h));
            EXPECT_TRUE(words.padding_intact(h));
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    ASSERT_EQ(words.row(y)[2 * x], 0) << x << "," << y;
                    ASSERT_EQ(words.row(y)[2 * x + 1], bytes.row(y)[x]) << x << "," << y;
                }
        }
}

TEST(simd_depth_kernels, one_long_row_equals_row_by_row)
{
    if (!has_sse())
        GTEST_SKIP();
    // 17 x 3 without padding is cut as one run of 51; with a padded
    // destination row by row; the pixels are the same either way.
    const int32_t w = 17, h = 3;
    const plane_buffer src(2 * w, h, 0);
    src.fill_random(h, 9);
    const plane_buffer whole(w, h, 0), padded(w, h, 7);
    ks::narrow_16_to_8(whole.descriptor("Y800", w, h), src.descriptor("Y16 ", w, h));
    ks::narrow_16_to_8(padded.descriptor("Y800", w, h), src.descriptor("Y16 ", w, h));
    EXPECT_TRUE(padded.padding_intact(h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Comparing the two outputs alone would pass if both were wrong in the same way, so
            // the unpadded one is first held against the high bytes of the source.
            ASSERT_EQ(whole.row(y)[x], src.row(y)[2 * x + 1]);
            ASSERT_EQ(padded.row(y)[x], whole.row(y)[x]);
        }
}

TEST(simd_depth_kernels, lookups_choose_by_packing_and_decline_the_rest)
{
    struct lookup_case {
        const char* name;
        bool to8;
        const char *dst, *src;
        int32_t width, src_width;
        img_pipe::table_kernel want;
    };
    // Bayer and mono codes of one packing share a kernel, as do the 8-bit destinations. The
    // accepted widths sit at the limits: 8 passes where 7 is declined, and 9 is fine for unpacked
    // BG12 but splits a two-pixel group of Y12P.
    const lookup_case cases[] = {
        {"mono 10 unpacked", false, "Y16 ", "Y10 ", 8, 8, ks::unpacked10_to16},
        {"bayer mipi 10", false, "BG16", "BGAP", 16, 16, ks::mipi10_to16},
        {"bayer lsb 10 to raw", true, "RAW1", "RGAp", 12, 12, ks::lsb10_to8},
        {"bayer 12 packed", true, "RGGB", "RGCP", 10, 10, ks::packed12_to8},
        {"mono 12 lsb", false, "RAW2", "Y12p", 8, 8, ks::lsb12_to16},
        {"mipi 12", true, "GBRG", "GBDP", 8, 8, ks::mipi12_to8},
        {"12 unpacked", true, "BA81", "BG12", 9, 9, ks::unpacked12_to8},
        {"colour source", false, "Y16 ", "BGR3", 16, 16, nullptr},
        {"8-bit source", true, "Y800", "Y800", 16, 16, nullptr},
        {"different widths", false, "Y16 ", "Y10 ", 16, 20, nullptr},
        {"narrower than 8", false, "Y16 ", "Y10 ", 7, 7, nullptr},
        {"colour destination", false, "BGR4", "Y10 ", 16, 16, nullptr},
        {"8-bit destination for to16", false, "Y800", "Y10 ", 16, 16, nullptr},
        {"partial 10-bit group", false, "Y16 ", "Y10P", 18, 18, nullptr},
        {"partial 10-bit lsb group", true, "Y800", "Y10p", 10, 10, nullptr},
        {"partial 12-bit group", true, "Y800", "Y12P", 9, 9, nullptr},
    };
    // Only function addresses are compared and no kernel runs, which is why this test has no check
    // for SSE.
    for (const lookup_case& c : cases)
        EXPECT_EQ(lookup(c.to8, c.dst, c.src, c.width, 4, c.src_width), c.want) << c.name;
    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set();
    // An ASSERT, as the indexed reads below would go past the list if it were shorter. The
    // positions are pinned too, so inserting or reordering a lookup means updating these lines.
    ASSERT_EQ(sse.lookup_count, 3u);
    EXPECT_EQ(sse.lookups[0], &img_pipe::sse_unpack_to16_lookup);
    EXPECT_EQ(sse.lookups[1], &img_pipe::sse_unpack_to8_lookup);
    EXPECT_EQ(sse.lookups[2], &img_pipe::sse_polarization_lookup);
    const img_pipe::kernel_set avx2 = img_pipe::avx2_kernel_set();
    ASSERT_EQ(avx2.lookup_count, 2u);
    EXPECT_EQ(avx2.lookups[0], &img_pipe::avx2_polarization_pack_lookup);
    EXPECT_EQ(avx2.lookups[1], &img_pipe::avx2_polarization_adi_lookup);
}

TEST(simd_depth_kernels, narrower_or_partial_groups_write_nothing)
{
    if (!has_sse())
        GTEST_SKIP();
    const plane_buffer src(64, 2, 0), dst(64, 2, 0);
    src.fill_random(2, 3);
    // Width 6 is below 8 and also splits a four-pixel group. The calls after it break one rule
    // each: 10 is no multiple of 4, 9 and 17 are odd, and 15 is below the 16 that narrowing needs.
    // The 64-byte rows have room for every one of these widths, so a stray write would land in the
    // checked buffer.
    ks::mipi10_to16(dst.descriptor("Y16 ", 6, 2), src.descriptor("Y10P", 6, 2));
    ks::lsb10_to8(dst.descriptor("Y800", 10, 2), src.descriptor("Y10p", 10, 2));
    ks::packed12_to16(dst.descriptor("Y16 ", 9, 2), src.descriptor("Y12P", 9, 2));
    ks::y12p_from_y16(dst.descriptor("Y12p", 17, 2), src.descriptor("Y16 ", 17, 2));
    ks::narrow_16_to_8(dst.descriptor("Y800", 15, 2), src.descriptor("Y16 ", 15, 2));
    // One destination serves all five calls, so a changed byte tells that some kernel wrote, not
    // which one.
    for (uint8_t b : dst.memory->bytes())
        ASSERT_EQ(b, canary);
}

TEST(simd_depth_kernels, striped_equals_whole_through_the_dispatch)
{
    // Destination first, then source; the failure message prints them the other way round.
    const char* pairs[][2] = {{"Y16 ", "Y800"}, {"Y800", "Y16 "}, {"Y12p", "Y16 "}, {"Y1DP", "Y16 "},
                              {"Y12P", "Y16 "}, {"Y16 ", "Y10p"}, {"Y800", "Y12P"}, {"BG16", "BGAP"},
                              {"Y800", "Y12 "}, {"RAW2", "Y1DP"}};
    if (!has_sse())
        GTEST_SKIP();
    // The widths 16, 40 and 132 are multiples of 4, so they hold whole groups in each of the
    // packed formats above.
    for (const auto& p : pairs)
        for (const orv_test::bench_geometry& g :
             {orv_test::bench_geometry{16, 8, 0, 0}, orv_test::bench_geometry{40, 13, 5, 4},
              orv_test::bench_geometry{132, 24, 0, 32}}) {
            const orv_test::bench_result r = orv_test::run_conversion(fcc(p[0]), fcc(p[1]), g, 0x0F);
            // The run flag is part of the condition, so a conversion that was not carried out
            // counts as a failure and not as equal stripes.
            EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact)
                << p[1] << " -> " << p[0] << " at " << g.width << "x" << g.height << ": " << r.describe();
        }
}

} // namespace simd_depth_kernels_test
} // namespace
