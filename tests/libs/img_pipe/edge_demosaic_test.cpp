// The edge-directed demosaic of the generic set: gradient choice, green
// smoothing at flat green sites, the fixed-point colour matrix, borders and
// striped runs equal to whole-image runs.
#include "img_pipe/generic_edge_demosaic.h"

#include "generic_kernel_test_support.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace {

using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

using img_pipe_test::fcc;
using img_pipe_test::image;
using img_pipe_test::key;

// BGR3 output of an 8x4 RGGB mosaic.
std::vector<uint8_t> demosaic(std::vector<uint8_t> mosaic, const img_filter::transform::transform_params& p = {})
{
    // Packed BGR3 rows make 96 bytes, and the last pixel's last byte is also the buffer's last, so
    // a write past the image does not go unnoticed.
    guarded_buffer out(8 * 4 * 3);
    kg::demosaic_edge_bgr3(image("BGR3", 8, 4, out.data()), image("RGGB", 8, 4, mosaic.data()), p);
    return {out.bytes().begin(), out.bytes().end()};
}

// Works for the packed 8 pixel wide output of demosaic() alone, because the width is fixed in the
// index. Pixel (2, 2) gives (2 * 8 + 2) * 3 + 1 = 55, the middle byte of its B, G, R triple.
uint8_t green_at(const std::vector<uint8_t>& bgr3, int x, int y)
{
    return bgr3[static_cast<std::size_t>((y * 8 + x) * 3 + 1)];
}

TEST(edge_demosaic, uniform_mosaic_is_uniform)
{
    // The four patterns put red, green and blue at each position of the 2x2 cell in turn. The
    // check covers the border too, where neighbours are missing, and expects 255 in each fourth
    // byte.
    for (const char* pattern : {"BA81", "GBRG", "RGGB", "GRBG"}) {
        std::vector<uint8_t> src(10 * 6, 77);
        guarded_buffer out(10 * 6 * 4);
        kg::demosaic_edge_bgr4(image("BGR4", 10, 6, out.data()), image(pattern, 10, 6, src.data()), {});
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out.data()[i], i % 4 == 3 ? 255 : 77) << pattern << " byte " << i;
    }
}

TEST(edge_demosaic, green_follows_the_smaller_gradient)
{
    // Red site (2, 2): left 10, right 200, up 100, down 104 -> vertical mean.
    std::vector<uint8_t> m(8 * 4, 0);
    // The horizontal difference is |10 - 200| = 190 and the vertical one |100 - 104| = 4. The
    // wrong choice would show: the horizontal mean is 105 and the mean of the four neighbours 103.
    m[2 * 8 + 1] = 10;
    m[2 * 8 + 3] = 200;
    m[1 * 8 + 2] = 100;
    m[3 * 8 + 2] = 104;
    EXPECT_EQ(green_at(demosaic(m), 2, 2), 102);
}

TEST(edge_demosaic, green_smoothing_at_flat_green_sites)
{
    // Green site (3, 2) of RGGB with G 60 and diagonal greens 50, 55, 56, 90.
    const auto mosaic = [](uint8_t ur) {
        // Only the upper right green varies between the cases. The lower right 90 lies far from
        // the other greens and still does not stop the smoothing, so it has no say in whether the
        // site counts as flat.
        std::vector<uint8_t> m(8 * 4, 0);
        m[2 * 8 + 3] = 60;
        m[1 * 8 + 2] = 50;
        m[1 * 8 + 4] = ur;
        m[3 * 8 + 2] = 56;
        m[3 * 8 + 4] = 90;
        return m;
    };
    img_filter::transform::transform_params p;
    p.green_smoothing = 1;
    // The centre weighs four and each diagonal one: 4 * 60 + 50 + 55 + 56 + 90 = 491, and 491 / 8
    // gives 61.
    EXPECT_EQ(green_at(demosaic(mosaic(55), p), 3, 2), 61);
    EXPECT_EQ(green_at(demosaic(mosaic(57), p), 3, 2), 60) << "|57 - 50| = 7 is not flat";
    EXPECT_EQ(green_at(demosaic(mosaic(55)), 3, 2), 60) << "off without the switch";
}

TEST(edge_demosaic, matrix_factors_and_clamping)
{
    // Factors are fixed point with 64 for 1.0 and stay within -64 to 255: -1.5 would be -96 and
    // 4.0 would be 256, so both are clamped. NaN has no integer value and must become 0.
    EXPECT_EQ(kg::edge_matrix_factor(-1.5f), -64);
    EXPECT_EQ(kg::edge_matrix_factor(4.0f), 255);
    EXPECT_EQ(kg::edge_matrix_factor(1.0f), 64);
    EXPECT_EQ(kg::edge_matrix_factor(std::numeric_limits<float>::quiet_NaN()), 0);

    // Uniform 100: R = G = B = 100. Red row (-1.5, 0, 0) -> -6400 -> 0;
    // green row (1.0, 1.0, 0.56) -> 64*100 + 64*100 + 35*100 = 16300 -> 254;
    // blue row (3.98, 0, 0) -> 255*100 -> 255 (clamped).
    img_filter::transform::transform_params p;
    p.color_matrix_enable = 1;
    // Rows are in the order red, green, blue, while the output bytes run B, G, R, so the first row
    // decides out[2]. The pixel examined is the top left corner, which shows that the matrix
    // reaches the border as well.
    const float m[9] = {-1.5f, 0, 0, 1.0f, 1.0f, 0.56f, 3.98f, 0, 0};
    std::copy(std::begin(m), std::end(m), p.color_matrix);
    const std::vector<uint8_t> out = demosaic(std::vector<uint8_t>(8 * 4, 100), p);
    EXPECT_EQ(out[0], 255); // B
    EXPECT_EQ(out[1], (64 * 100 + 64 * 100 + 35 * 100) >> 6);
    EXPECT_EQ(out[2], 0); // R
}

TEST(edge_demosaic, slot_two_geometry)
{
    // Comparing with the function's address pins the exact kernel chosen, not just that there is
    // one. An odd width such as 9 gets none, and the matrix slot stays empty for a pair that the
    // edge slot serves.
    const img_pipe::kernel_set set = img_pipe::generic_kernel_set();
    EXPECT_EQ(set.get_edge_op(key("BGR4", 6, 4), key("BA81", 6, 4)), &kg::demosaic_edge_bgr4);
    EXPECT_EQ(set.get_edge_op(key("BGR3", 4, 2), key("GRBG", 4, 2)), &kg::demosaic_edge_bgr3);
    EXPECT_EQ(set.get_edge_op(key("BGR4", 9, 4), key("BA81", 9, 4)), nullptr);
    EXPECT_EQ(set.get_matrix_op(key("BGR4", 6, 4), key("BA81", 6, 4)), nullptr);
}

TEST(edge_demosaic, striped_equals_whole_on_guarded_buffers)
{
    img_pipe_test::generic_whole_and_striped states("edge");
    auto& whole = states.whole;
    auto& striped = states.striped;
    img_filter::transform::transform_params p;
    p.green_smoothing = 1;
    p.color_matrix_enable = 1;
    const float m[9] = {1.2f, -0.1f, -0.1f, -0.1f, 1.2f, -0.1f, -0.1f, -0.1f, 1.2f};
    std::copy(std::begin(m), std::end(m), p.color_matrix);
    for (const char* dst_format : {"BGR3", "BGR4"}) {
        for (const char* pattern : {"BA81", "GBRG", "RGGB", "GRBG"}) {
            const int32_t w = 22;
            const int32_t h = 300;
            guarded_buffer src(static_cast<std::size_t>(w * h));
            // The generator restarts for each format and pattern, so they all see the same bytes.
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            uint32_t x = 11;
            for (uint8_t& b : src.bytes()) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            const int32_t size = img_pipe::img_size(fcc(dst_format), w, h);
            guarded_buffer a(static_cast<std::size_t>(size));
            guarded_buffer b(static_cast<std::size_t>(size));
            const img::img_descriptor s = image(pattern, w, h, src.data());
            img_pipe::functions::transform_by_edge_to_dst(*whole, image(dst_format, w, h, a.data()), s, p);
            img_pipe::functions::transform_by_edge_to_dst(*striped, image(dst_format, w, h, b.data()), s, p);
            // Demosaicing reads neighbouring rows, so a stripe that took its own first or last row
            // for the image's border would differ here in the rows next to a joint.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << pattern << " -> " << dst_format;
        }
    }
}

} // namespace
