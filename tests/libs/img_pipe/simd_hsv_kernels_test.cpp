// HSV to BGR4 of the SSE set against an oracle from the portable kernel's
// integer formula: golden pixels (the last two hues as sector 0), remainders
// through the scratch block at row ends that meet a guard page, the unused
// fourth byte of HSV4.
#include "img_pipe/simd_hsv_kernels.h"

#include "img_pipe/kernel_set.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {
namespace simd_hsv_kernels_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;

std::array<uint8_t, 4> bgr4(int H, int S, int V)
{
    // Stretches 8 bits to 15 by repeating the top bits below, so that 0 stays 0 and 255 becomes
    // 32640 | 127 = 32767, the full scale used in the formulas below.
    auto scale15 = [](int x) { return x << 7 | x >> 1; };
    const int64_t h = scale15(H), s = scale15(S), v = scale15(V);
    // 5461 is a sixth of the 15-bit range, so k is the hue sector and f the position in it, at
    // most 5460 * 6 = 32760. H = 43 scales to 5525, which gives k = 1 and f = 64 * 6 = 384.
    const int64_t k = h / 5461, f = (h % 5461) * 6;
    // A product of two 15-bit factors has 30 bits; shifting by 22 leaves 8, truncated. For H = 43
    // with S = V = 255, q is (32384 * 32767) >> 22 = 252, the red of the golden case.
    const int p = static_cast<int>(((32767 - s) * v) >> 22);
    const int q = static_cast<int>(((32767 - ((s * f) >> 15)) * v) >> 22);
    const int t = static_cast<int>(((32767 - (((32767 - f) * s) >> 15)) * v) >> 22);
    // The seventh row is needed because H = 255 scales to 32767, and 32767 / 5461 = 6. It repeats
    // sector 0, so the hue closes the circle at red instead of reading past the table.
    const int rgb[7][3] = {{V, t, p}, {q, V, p}, {p, V, t}, {p, q, V}, {t, p, V}, {V, p, q}, {V, t, p}};
    return {static_cast<uint8_t>(rgb[k][2]), static_cast<uint8_t>(rgb[k][1]), static_cast<uint8_t>(rgb[k][0]), 255};
}

image hsv_image(const char* f, int w, int h, int pad)
{
    const int bytes = std::string(f) == "HSV4" ? 4 : 3;
    // Allocates the row as plain bytes and then relabels the descriptor, which leaves pitch and
    // buffer untouched: an HSV3 image 9 pixels wide is a Y800 image of 27 bytes a row. The format
    // and width must be changed together, or the row would be described as longer than it is.
    image img = make_image("Y800", bytes * w, h, pad);
    img.desc.fourcc = fcc(f);
    img.desc.width = w;
    return img;
}

TEST(simd_hsv, golden_pixels)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    struct golden {
        uint8_t h, s, v, b, g, r;
    };
    // Hues 85 and 170 fall right at the start of sectors 2 and 4 (10922 / 5461 = 2, 21845 / 5461 =
    // 4), where an error of one in the division would show.
    const golden cases[] = {{0, 0, 255, 255, 255, 255},   {0, 255, 255, 0, 0, 255},     {85, 255, 255, 0, 255, 0},
                            {170, 255, 255, 255, 0, 0},   {43, 255, 255, 0, 255, 252},  {254, 255, 255, 5, 0, 255},
                            {255, 255, 255, 0, 0, 255},   {0, 0, 0, 0, 0, 0},           {128, 128, 128, 128, 127, 63}};
    for (const char* f : {"HSV3", "HSV4"})
        for (const golden& c : cases) {
            image src = hsv_image(f, 9, 1, 0);
            const int bytes = std::string(f) == "HSV4" ? 4 : 3;
            for (int x = 0; x < 9; ++x) {
                uint8_t* p = src.desc.planes[0].data + bytes * x;
                p[0] = c.h;
                p[1] = c.s;
                p[2] = c.v;
                // The extra byte differs from pixel to pixel while H, S and V stay the same, so
                // any influence of it would break the equality of the nine results.
                if (bytes == 4)
                    p[3] = static_cast<uint8_t>(x * 29); // never read
            }
            image dst = make_image("BGR4", 9, 1, 0);
            (bytes == 4 ? ks::bgr4_from_hsv4 : ks::bgr4_from_hsv3)(dst.desc, src.desc);
            for (int x = 0; x < 9; ++x) {
                const uint8_t* p = dst.desc.planes[0].data + 4 * x;
                EXPECT_EQ(p[0], c.b) << f << " H " << int{c.h} << " S " << int{c.s} << " V " << int{c.v} << " px " << x;
                EXPECT_EQ(p[1], c.g) << f << " H " << int{c.h};
                EXPECT_EQ(p[2], c.r) << f << " H " << int{c.h};
                EXPECT_EQ(p[3], 255);
            }
        }
}

TEST(simd_hsv, every_pixel_equals_the_formula_with_remainders)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    for (const char* f : {"HSV3", "HSV4"})
        for (int w : {1, 5, 7, 8, 9, 16, 21, 64, 77})
            for (int pad : {0, 3}) {
                image src = hsv_image(f, w, 3, pad);
                fill_random(src, static_cast<uint32_t>(w * 3 + pad));
                image dst = make_image("BGR4", w, 3, pad + 2);
                // Starting from a snapshot of the untouched destination keeps its row padding in
                // the expectation, so the single comparison at the end also catches writes past
                // the row.
                auto want = snapshot(dst);
                const int bytes = std::string(f) == "HSV4" ? 4 : 3;
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = src.desc.planes[0].data + y * src.desc.planes[0].pitch + bytes * x;
                        const auto c = bgr4(p[0], p[1], p[2]);
                        std::memcpy(want[0].data() + y * dst.desc.planes[0].pitch + 4 * x, c.data(), 4);
                    }
                (bytes == 4 ? ks::bgr4_from_hsv4 : ks::bgr4_from_hsv3)(dst.desc, src.desc);
                ASSERT_EQ(snapshot(dst), want) << f << " width " << w << " pad " << pad;
            }
}

TEST(simd_hsv, table_rows_admit_any_size)
{
    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set();
    bool found = false;
    for (std::size_t t = 0; t < sse.table_count; ++t)
        for (const img_pipe::kernel_entry& row : sse.tables[t]())
            if (row.src_fourcc == fcc("HSV3") && row.dst_fourcc == fcc("BGR4")) {
                found = true;
                EXPECT_EQ(row.kernel, &ks::bgr4_from_hsv3);
                EXPECT_TRUE(row.matches({fcc("BGR4"), 1, 1, 0}, {fcc("HSV3"), 1, 1, 0}));
            }
    // Without this the test would pass when no table held the row, as the checks inside the loop
    // would not run at all.
    EXPECT_TRUE(found);
}

} // namespace simd_hsv_kernels_test
} // namespace
