// Colour depth changes, luma, HSV and re-mosaic kernels of the generic set.
#include "img_pipe/generic_rgb_kernels.h"
#include "img_pipe/kernel_set_selection.h"

#include "generic_kernel_test_support.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

using img_pipe_test::fcc;
using img_pipe_test::image;

std::vector<uint8_t> run(img_pipe::table_kernel kernel, const char* dst, const char* src, int32_t w, int32_t h,
                         std::vector<uint8_t> in)
{
    guarded_buffer out(static_cast<std::size_t>(img_pipe::img_size(fcc(dst), w, h)), 0xEE);
    kernel(image(dst, w, h, out.data()), image(src, w, h, in.data()));
    return {out.bytes().begin(), out.bytes().end()};
}

std::vector<uint8_t> le16(std::initializer_list<uint16_t> words)
{
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

TEST(rgb_kernels, luma_of_colour)
{
    // 8-bit luma: each of B x 3735, G x 19234, R x 9797 in units of 2^-15
    // rounded by itself, the sum clamped; "RGB6" by its high bytes alone.
    struct colour {
        uint8_t b, g, r;
        uint8_t want;
    };
    const colour cases[] = {
        {0, 0, 255, 76},     {255, 0, 0, 29},        {0, 255, 0, 150}, {255, 255, 255, 255},
        {10, 20, 30, 22},    {128, 128, 128, 128},
        {200, 100, 50, 97},  // 23 + 59 + 15 (the float weights gave 96.95, truncated 96)
        {0, 0, 1, 0},        {1, 1, 1, 1},           {4, 0, 0, 0},     {5, 0, 0, 1},
    };
    for (const colour& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.b} << " " << int{c.g} << " " << int{c.r});
        EXPECT_EQ(run(&kg::y800_from_colour, "Y800", "BGR3", 1, 1, {c.b, c.g, c.r}), std::vector<uint8_t>{c.want});
        EXPECT_EQ(run(&kg::y800_from_colour, "Y800", "BGR4", 1, 1, {c.b, c.g, c.r, 7}), std::vector<uint8_t>{c.want});
        const auto high = [](uint8_t v) { return static_cast<uint16_t>(v << 8 | 0xFF); };
        EXPECT_EQ(run(&kg::y800_from_colour, "Y800", "RGB6", 1, 1, le16({high(c.b), high(c.g), high(c.r), 0})),
                  std::vector<uint8_t>{c.want});
    }
    // The low bytes of "RGB6" do not count.
    EXPECT_EQ(run(&kg::y800_from_colour, "Y800", "RGB6", 1, 1, le16({0x00FF, 0x00FF, 0x00FF, 0xFFFF})),
              std::vector<uint8_t>{0});
    EXPECT_EQ(run(&kg::y800_from_colour, "Y800", "BGR3", 2, 1, {255, 255, 255, 0, 0, 0}),
              (std::vector<uint8_t>{255, 0}));
    EXPECT_EQ(run(&kg::y16_from_rgb6, "Y16 ", "RGB6", 1, 1, le16({65535, 65535, 65535, 0})), le16({65535}));
    // 16-bit luma in units of 2^-16, every set alike: 0.299 * 65535 +
    // 0.587 * 30000 + 0.114 * 1000 = 37318.965 -> 37319.
    EXPECT_EQ(run(&kg::y16_from_rgb6, "Y16 ", "RGB6", 1, 1, le16({1000, 30000, 65535, 0})), le16({37319}));
}

TEST(rgb_kernels, depth_changes)
{
    EXPECT_EQ(run(&kg::bgrx_from_rgb6, "BGR4", "RGB6", 1, 1, le16({0x1234, 0x5678, 0x9ABC, 0xDEF0})),
              (std::vector<uint8_t>{0x12, 0x56, 0x9A, 0xDE}));
    EXPECT_EQ(run(&kg::bgrx_from_rgb6, "BGR3", "RGB6", 1, 1, le16({0x1234, 0x5678, 0x9ABC, 0xDEF0})),
              (std::vector<uint8_t>{0x12, 0x56, 0x9A}));
    EXPECT_EQ(run(&kg::colour_from_y800, "BGR4", "Y800", 1, 1, {7}), (std::vector<uint8_t>{7, 7, 7, 255}));
    EXPECT_EQ(run(&kg::colour_from_y800, "RGB6", "Y800", 1, 1, {7}), le16({0x700, 0x700, 0x700, 0xFFFF}));
    EXPECT_EQ(run(&kg::colour_from_y16, "BGR3", "Y16 ", 1, 1, le16({0xABCD})), (std::vector<uint8_t>{0xAB, 0xAB, 0xAB}));
    EXPECT_EQ(run(&kg::colour_from_y16, "RGB6", "Y16 ", 1, 1, le16({0xABCD})), le16({0xABCD, 0xABCD, 0xABCD, 0xFFFF}));
}

TEST(rgb_kernels, hsv_to_colour)
{
    // (H, S, V) -> B, G, R, A.
    EXPECT_EQ(run(&kg::bgr4_from_hsv, "BGR4", "HSV3", 1, 1, {0, 255, 255}), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(run(&kg::bgr4_from_hsv, "BGR4", "HSV3", 1, 1, {85, 255, 255}), (std::vector<uint8_t>{0, 255, 0, 255}));
    for (uint8_t h : {0, 40, 128, 200, 255})
        EXPECT_EQ(run(&kg::bgr4_from_hsv, "BGR4", "HSV4", 1, 1, {h, 0, 77, 9}), (std::vector<uint8_t>{77, 77, 77, 255}))
            << int{h};
}

TEST(rgb_kernels, remosaic_takes_the_pattern_channel)
{
    // Uniform B 0x1110, G 0x2220, R 0x3330.
    std::vector<uint8_t> rgb6;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> px = le16({0x1110, 0x2220, 0x3330, 0xFFFF});
        rgb6.insert(rgb6.end(), px.begin(), px.end());
    }
    EXPECT_EQ(run(&kg::remosaic, "RG16", "RGB6", 2, 2, rgb6), le16({0x3330, 0x2220, 0x2220, 0x1110}));
    EXPECT_EQ(run(&kg::remosaic, "RG12", "RGB6", 2, 2, rgb6), le16({0x333, 0x222, 0x222, 0x111}));

    // 3x3 BGR3 with B 1, G 2, R 3 everywhere into GRBG: G R G / B G B / G R G.
    std::vector<uint8_t> bgr3;
    for (int i = 0; i < 9; ++i)
        bgr3.insert(bgr3.end(), {1, 2, 3});
    EXPECT_EQ(run(&kg::remosaic, "GRBG", "BGR3", 3, 3, bgr3), (std::vector<uint8_t>{2, 3, 2, 1, 2, 1, 2, 3, 2}));
}

TEST(rgb_kernels, remosaic_into_packed_layouts)
{
    // One 4-pixel row of RGB6 into BGAP: B G B G samples >> 6 in one group.
    std::vector<uint8_t> row;
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> px = le16({0x4000, 0x8040, 0xC000, 0});
        row.insert(row.end(), px.begin(), px.end());
    }
    // 10-bit values: B 0x100, G 0x201. MIPI: bytes >> 2, low bits in byte 4.
    EXPECT_EQ(run(&kg::remosaic, "BGAP", "RGB6", 4, 1, row), (std::vector<uint8_t>{0x40, 0x80, 0x40, 0x80, 0x44}));
    // A width that is not a whole group has no table row.
    const auto sets = img_pipe::select_kernel_sets(1);
    const img_pipe::image_key dst{fcc("BGAP"), 6, 1, img_pipe::img_size(fcc("BGAP"), 6, 1)};
    const img_pipe::image_key src{fcc("RGB6"), 6, 1, 48};
    EXPECT_EQ(img_pipe::find_table_kernel(sets, dst, src), nullptr);
}

} // namespace
