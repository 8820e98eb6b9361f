// Colour to 8-bit Bayer of the SSE and AVX2 sets against an oracle from the
// site table and the 8-bit colour equation: every pattern, BGR3/BGR4/YU8p,
// RGB6 to 12-bit packed Bayer in the three packings, widths around the
// block, odd heights, the YUV site values, SSE == AVX2, and striped == whole
// through the dispatch.
#include "img_pipe/simd_bayer_sampling_kernels.h"
#include "fixed_point_oracle.h"
#include "img_pipe/simd_depth_kernels.h"

#include "img_pipe/kernel_set.h"
#include "kernel_bench.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {
namespace simd_bayer_sampling_kernels_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;
using kernel = void (*)(img::img_descriptor, img::img_descriptor);



// Component (0 B, 1 G, 2 R) at (x, y) of a pattern.
int site(const std::string& f, int64_t x, int64_t y)
{
    // Indexed by pattern, row parity and column parity, so the 2 x 2 cell repeats over the image.
    // GBRG at (2, 3) reads table[1][1][0] = 2, a red site.
    const int table[4][2][2] = {{{0, 1}, {1, 2}}, {{1, 0}, {2, 1}}, {{1, 2}, {0, 1}}, {{2, 1}, {1, 0}}};
    // Any name other than the first three falls through to 3, the RGGB cell, so the result only
    // has a meaning for the four pattern codes.
    const int k = f == "BA81" ? 0 : f == "GBRG" ? 1 : f == "GRBG" ? 2 : 3;
    return table[k][y & 1][x & 1];
}

// Uses the same 0, 1, 2 numbering that site returns, so expected can pass a site straight in.
int from_yuv(int c, int y, int u, int v)
{
    const yuv8_bgr p = yuv8_to_bgr(y, u, v);
    return c == 2 ? p.r : c == 1 ? p.g : p.b;
}

// Builds the whole destination plane as it should look after the kernel: a snapshot in which only
// the pixels inside width x height are replaced. Comparing it with a later snapshot therefore also
// catches stray writes to the padding. It has to be called before the kernel runs, or those stray
// bytes would become part of the expectation.
std::vector<std::vector<uint8_t>> expected(const image& dst, const image& src)
{
    auto out = snapshot(dst);
    const std::string d(reinterpret_cast<const char*>(&dst.desc.fourcc), 4);
    const std::string s(reinterpret_cast<const char*>(&src.desc.fourcc), 4);
    // The snapshot is indexed from the start of the plane's buffer, while pitch and x count from
    // the first pixel; this is the distance between the two.
    const std::ptrdiff_t off = dst.desc.planes[0].data - dst.planes[0]->data();
    for (int64_t y = 0; y < dst.desc.height; ++y)
        for (int64_t x = 0; x < dst.desc.width; ++x) {
            const int c = site(d, x, y);
            // The three planes are read at the same x and y, so YU8p chroma has full resolution
            // here, and each plane brings its own pitch.
            auto at = [&](int plane) { return src.desc.planes[plane].data[y * src.desc.planes[plane].pitch + x]; };
            // For interleaved colour the component number is also the byte offset in the pixel,
            // since the bytes lie in the order B, G, R. Red of pixel 3 in BGR4 is byte 4 * 3 + 2 =
            // 14.
            int v;
            if (s == "YU8p")
                v = from_yuv(c, at(0), at(1), at(2));
            else
                v = src.desc.planes[0].data[y * src.desc.planes[0].pitch + (s == "BGR4" ? 4 : 3) * x + c];
            out[0][static_cast<std::size_t>(off + y * dst.desc.planes[0].pitch + x)] = static_cast<uint8_t>(v);
        }
    return out;
}

struct kernel_case {
    const char* name;
    kernel k;
    const char* src;
    bool avx2;
    // Widths of the test below this are skipped for the kernel: the AVX2 entry is not run at 16,
    // 18 and 30.
    int min_width;
};

const kernel_case cases[] = {{"sse<bgr3", ks::bayer8_from_bgr3, "BGR3", false, 16},
                             {"sse<bgr4", ks::bayer8_from_bgr4, "BGR4", false, 16},
                             {"sse<yu8p", ks::bayer8_from_yu8p, "YU8p", false, 16},
                             {"avx2<yu8p", ka::bayer8_from_yu8p, "YU8p", true, 32}};

TEST(simd_bayer_sampling, every_kernel_equals_the_site_table)
{
    for (const kernel_case& k : cases) {
        // The kernels are called directly and not through the dispatch, so the CPU check has to be
        // made here; an unsupported instruction would end the whole test program.
        if (k.avx2 ? !has_avx2() : !has_sse())
            continue;
        for (const char* d : {"BA81", "GBRG", "GRBG", "RGGB"})
            for (int w : {16, 18, 30, 32, 34, 50, 66})
                for (int h : {1, 2, 3})
                    for (int pad : {0, 4}) {
                        if (w < k.min_width)
                            continue;
                        image src = make_image(k.src, w, h, pad);
                        fill_random(src, static_cast<uint32_t>(w + h + pad));
                        // The destination is given more padding than the source, so it has some to
                        // check even when pad is 0, and the two layouts differ.
                        image dst = make_image(d, w, h, pad + 1);
                        const auto want = expected(dst, src);
                        k.k(dst.desc, src.desc);
                        ASSERT_EQ(snapshot(dst), want) << k.name << " -> " << d << " " << w << "x" << h;
                    }
    }
}

TEST(simd_bayer_sampling, yuv_values_of_the_sites)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    struct golden {
        uint8_t y, u, v, r, g, b;
    };
    // Each row is Y, U, V and then the expected R, G, B. Zero chroma drives red and blue to the
    // lower limit and lifts green to 132; neutral chroma of 128 returns Y unchanged, also at 16,
    // so luma is not stretched from a reduced range.
    const golden goldens[] = {{128, 128, 128, 128, 128, 128}, {0, 0, 0, 0, 132, 0}, {255, 255, 255, 255, 124, 255},
                              {16, 128, 128, 16, 16, 16}};
    for (const golden& g : goldens) {
        image src = make_image("YU8p", 16, 2, 0);
        std::memset(src.planes[0]->data(), g.y, src.planes[0]->size());
        std::memset(src.planes[1]->data(), g.u, src.planes[1]->size());
        std::memset(src.planes[2]->data(), g.v, src.planes[2]->size());
        image dst = make_image("RGGB", 16, 2, 0);
        ks::bayer8_from_yu8p(dst.desc, src.desc);
        EXPECT_EQ(dst.desc.planes[0].data[0], g.r) << int{g.y};
        EXPECT_EQ(dst.desc.planes[0].data[1], g.g) << int{g.y};
        // Index 17 is x = 1, y = 1 at a pitch of 16, the blue site of RGGB; 0 and 1 are the red
        // and green sites of row 0.
        EXPECT_EQ(dst.desc.planes[0].data[17], g.b) << int{g.y};
    }
    // RGGB from BGR4 on 16 x 1: bytes 2, 5, 10, 13 ...
    image bgr = make_image("BGR4", 16, 1, 0);
    fill_random(bgr, 1);
    image rggb = make_image("RGGB", 16, 1, 0);
    ks::bayer8_from_bgr4(rggb.desc, bgr.desc);
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(rggb.desc.planes[0].data[x], bgr.desc.planes[0].data[4 * x + (x % 2 == 0 ? 2 : 1)]) << x;
}

TEST(simd_bayer_sampling, sse_and_avx2_agree_and_striped_equals_whole)
{
    if (has_avx2())
        for (int w = 32; w <= 80; w += 2) {
            // The width steps by 2 because a Bayer row consists of whole pairs; from 32 to 80 this
            // passes through the even remainders after a 32-pixel block.
            image src = make_image("YU8p", w, 3, 1);
            fill_random(src, static_cast<uint32_t>(w));
            image a = make_image("GBRG", w, 3, 0), b = make_image("GBRG", w, 3, 0);
            ks::bayer8_from_yu8p(a.desc, src.desc);
            ka::bayer8_from_yu8p(b.desc, src.desc);
            ASSERT_EQ(snapshot(a), snapshot(b)) << w;
        }
    const std::pair<img_pipe::kernel_set, uint32_t> sets[] = {{img_pipe::sse_kernel_set(), 0x0Fu},
                                                              {img_pipe::avx2_kernel_set(), 0x7Fu}};
    for (const auto& [set, mask] : sets) {
        // The mask doubles as the mark of the AVX2 entry, so changing 0x7F in the list above means
        // changing it here too.
        if ((mask == 0x7F && !has_avx2()) || !has_sse())
            continue;
        for (std::size_t t = 0; t < set.table_count; ++t)
            for (const img_pipe::kernel_entry& row : set.tables[t]()) {
                const std::string s(reinterpret_cast<const char*>(&row.src_fourcc), 4);
                const std::string d(reinterpret_cast<const char*>(&row.dst_fourcc), 4);
                const bool bayer8 = d == "BA81" || d == "GBRG" || d == "GRBG" || d == "RGGB";
                const bool packed = s == "RGB6" && (d.substr(2) == "Cp" || d.substr(2) == "CP" || d.substr(2) == "DP");
                // The tables are walked in full, so rows without a kernel and rows for other
                // conversions are filtered out by their codes. A new row for one of these formats
                // is picked up without editing the test.
                if (row.kernel == nullptr || !(packed || (bayer8 && (s == "BGR3" || s == "BGR4" || s == "YU8p"))))
                    continue;
                for (const orv_test::bench_geometry& g : orv_test::bench_geometries(row)) {
                    const orv_test::bench_result r = orv_test::run_conversion(row.dst_fourcc, row.src_fourcc, g, mask);
                    EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact) << d << " <- " << s << " " << r.describe();
                }
            }
    }
}

// The three bytes of a pair of 12-bit values in a packing.
std::array<uint8_t, 3> pack_pair(const std::string& kind, unsigned p0, unsigned p1)
{
    // For p0 = 0x123 and p1 = 0xABC this gives 23 C1 AB: the low byte of p0 comes first, and the
    // middle byte holds the top nibble of p0 below the low nibble of p1.
    if (kind == "Cp")
        return {static_cast<uint8_t>(p0), static_cast<uint8_t>((p0 >> 8) | ((p1 & 0xF) << 4)),
                static_cast<uint8_t>(p1 >> 4)};
    // Both other packings keep the low nibbles together in one byte, C3 for the same pair, and
    // differ in where it goes: CP gives 12 C3 AB and DP gives 12 AB C3.
    const uint8_t nibbles = static_cast<uint8_t>((p0 & 0xF) | ((p1 & 0xF) << 4));
    if (kind == "CP")
        return {static_cast<uint8_t>(p0 >> 4), nibbles, static_cast<uint8_t>(p1 >> 4)};
    return {static_cast<uint8_t>(p0 >> 4), static_cast<uint8_t>(p1 >> 4), nibbles}; // DP
}

TEST(simd_bayer_sampling, rgb6_to_packed_12_bit_bayer)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    for (const char* kind : {"Cp", "CP", "DP"})
        for (const char* pattern : {"BG", "GB", "GR", "RG"})
            for (int w : {16, 18, 20, 26, 28, 30, 64, 66})
                for (int h : {1, 3}) {
                    const std::string code = std::string(pattern) + kind;
                    image src = make_image("RGB6", w, h, 6);
                    fill_random(src, static_cast<uint32_t>(w * h));
                    image dst = make_image(code.c_str(), w, h, 5);
                    // Taken before the kernel runs, so bytes that the loop below does not replace
                    // must come through unchanged.
                    auto want = snapshot(dst);
                    // The packed codes share their first two letters with the 8-bit patterns
                    // except for BG, so they are translated to the names that site knows.
                    const std::string site_code = std::string(pattern) == "BG" ? "BA81"
                                                  : std::string(pattern) == "GB" ? "GBRG"
                                                  : std::string(pattern) == "GR" ? "GRBG"
                                                                                 : "RGGB";
                    // Two pixels become three bytes, so x advances in pairs and the widths must be
                    // even.
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; x += 2) {
                            const uint8_t* s = src.desc.planes[0].data + y * src.desc.planes[0].pitch;
                            auto word = [&](int px) {
                                // A source pixel is four little-endian 16-bit words, and the site
                                // number selects the word. The shift by 4 keeps the upper 12 bits
                                // without rounding.
                                const uint8_t* p = s + 8 * px + 2 * site(site_code, px, y);
                                return static_cast<unsigned>(p[0] | p[1] << 8) >> 4;
                            };
                            const auto bytes = pack_pair(kind, word(x), word(x + 1));
                            // Pair x starts at byte x / 2 * 3, so x = 4 goes to byte 6. The offset
                            // counts from the start of the plane buffer, which relies on the first
                            // pixel lying there.
                            std::memcpy(want[0].data() + y * dst.desc.planes[0].pitch + x / 2 * 3, bytes.data(), 3);
                        }
                    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set();
                    img_pipe::table_kernel k = nullptr;
                    // The kernel is looked up in the tables by format and size, which also tests
                    // that a row exists for each code and width; the search stops at the first
                    // table that has one.
                    for (std::size_t t = 0; t < sse.table_count && k == nullptr; ++t)
                        k = img_pipe::find_row(sse.tables[t](), {fcc(code.c_str()), w, h, 0}, {fcc("RGB6"), w, h, 0});
                    ASSERT_NE(k, nullptr) << code;
                    k(dst.desc, src.desc);
                    ASSERT_EQ(snapshot(dst), want) << code << " " << w << "x" << h;
                }
    // BGCp: B of pixel 0 and G of pixel 1 on an even row; 0x1234, 0xABCD -> 23 C1 AB.
    image src = make_image("RGB6", 16, 1, 0);
    fill_random(src, 2);
    const uint8_t b0[2] = {0x34, 0x12}, g1[2] = {0xCD, 0xAB};
    std::memcpy(src.desc.planes[0].data, b0, 2);
    // Byte 8 + 2 is the second word of pixel 1, its green. The low nibbles 4 and D of the two
    // words are lost in the reduction to 12 bits.
    std::memcpy(src.desc.planes[0].data + 8 + 2, g1, 2);
    image dst = make_image("BGCp", 16, 1, 0);
    img_pipe::kernels_sse::bayer12p_from_rgb6(dst.desc, src.desc);
    EXPECT_EQ(dst.desc.planes[0].data[0], 0x23);
    EXPECT_EQ(dst.desc.planes[0].data[1], 0xC1);
    EXPECT_EQ(dst.desc.planes[0].data[2], 0xAB);
}

TEST(simd_bayer_sampling, inadmissible_images_are_left_untouched)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    struct bad {
        const char* d;
        const char* s;
        int w;
        kernel k;
    };
    // Each entry breaks a condition the kernel has to check before its first store: an odd width
    // on either side of 16, a destination that is no Bayer pattern, a source of another pixel
    // size, and an even width below one block.
    const bad list[] = {{"RGGB", "BGR4", 15, ks::bayer8_from_bgr4}, {"RGGB", "BGR4", 17, ks::bayer8_from_bgr4},
                        {"Y800", "BGR3", 16, ks::bayer8_from_bgr3}, {"RGGB", "BGR3", 16, ks::bayer8_from_bgr4},
                        {"BA81", "YU8p", 14, ks::bayer8_from_yu8p}};
    for (const bad& b : list) {
        image src = make_image(b.s, b.w, 2, 0);
        fill_random(src, 3);
        image dst = make_image(b.d, b.w, 2, 0);
        const auto before = snapshot(dst);
        b.k(dst.desc, src.desc);
        EXPECT_EQ(snapshot(dst), before) << b.d << " <- " << b.s << " " << b.w;
    }
}

} // namespace simd_bayer_sampling_kernels_test
} // namespace
