// The automatic functions' sample grid: steps, Bayer phases per format,
// capacity on small images and the mono brightness measurement.
#include "img_pipe/auto_sample.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using img_pipe_test::fcc;

img::img_descriptor image_of(uint32_t fourcc, int32_t w, int32_t h, int32_t pitch, uint8_t* data)
{
    img::img_descriptor img;
    img.fourcc = fourcc;
    img.width = w;
    img.height = h;
    img.size = pitch * h;
    img.planes[0] = {data, pitch};
    return img;
}

TEST(auto_sample, grid_steps)
{
    const struct {
        int32_t w, h, xs, ys;
        bool valid;
    } cases[] = {{2048, 1536, 49, 49, true}, {64, 48, 1, 1, true}, {4, 4, 1, 1, true},
                 {3, 1000, 0, 0, false},     {1000, 3, 0, 0, false}};
    for (const auto& c : cases) {
        const auto g = auto_alg::sample_grid_steps(c.w, c.h);
        EXPECT_EQ(g.valid, c.valid) << c.w << "x" << c.h;
        if (c.valid) {
            EXPECT_EQ(g.x_step, c.xs);
            EXPECT_EQ(g.y_step, c.ys);
        }
    }
}

TEST(auto_sample, rg16_2048x1536_yields_1271_samples_of_high_bytes)
{
    const int32_t w = 2048, h = 1536;
    orv_test::guarded_buffer buf(static_cast<std::size_t>(w) * h * 2);
    auto* words = reinterpret_cast<uint16_t*>(buf.data());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const bool red = (y % 2 == 0) && (x % 2 == 0);
            const bool blue = (y % 2 == 1) && (x % 2 == 1);
            words[y * w + x] = red ? 0xC812 : blue ? 0x3456 : (y % 2 == 0 ? 0x80FF : 0x7000);
        }
    auto set = std::make_unique<auto_alg::sample_set>();
    ASSERT_TRUE(auto_alg::auto_sample_by_img(image_of(fcc("RG16"), w, h, w * 2, buf.data()), *set));
    EXPECT_EQ(set->kind, auto_alg::sample_set::kind_8bit);
    EXPECT_EQ(set->count, 1271);
    // Cells at odd positions still find red, the red row's green and blue.
    for (int32_t i = 0; i < set->count; ++i) {
        const auto s = set->samples8()[i];
        ASSERT_EQ(s.r, 0xC8) << i;
        ASSERT_EQ(s.g1, 0x80) << i;
        ASSERT_EQ(s.b, 0x34) << i;
        ASSERT_EQ(s.g2, 0x70) << i;
    }
}

TEST(auto_sample, images_without_a_grid_give_nothing)
{
    std::vector<uint8_t> px(3 * 1000, 100);
    auto set = std::make_unique<auto_alg::sample_set>();
    EXPECT_FALSE(auto_alg::auto_sample_by_img(image_of(fcc("RGGB"), 3, 1000, 3, px.data()), *set));
    EXPECT_EQ(set->count, 0);
    const auto m = auto_alg::measure_mono_brightness(image_of(fcc("Y800"), 3, 1000, 3, px.data()));
    EXPECT_EQ(m.mean, -1.0f);
    EXPECT_EQ(m.bright_share, -1.0f);
}

TEST(auto_sample, phase_of_the_cell_by_format_row_and_column)
{
    EXPECT_EQ(auto_alg::bayer_cell_phase(fcc("BA10")), 2);
    EXPECT_EQ(auto_alg::bayer_cell_phase(fcc("BA81")), 0);
    EXPECT_EQ(auto_alg::bayer_cell_phase(fcc("GBAP")), 1);
    EXPECT_EQ(auto_alg::bayer_cell_phase(fcc("PWL1")), 3);
    EXPECT_EQ(auto_alg::bayer_cell_phase(fcc("XYZW")), 3);
    const struct {
        int32_t phase, x, y, want;
    } cases[] = {{3, 1, 1, 0}, {3, 0, 1, 1}, {3, 1, 0, 2}, {0, 1, 1, 3}, {2, 0, 1, 0}, {1, 1, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(auto_alg::bayer_phase_at(c.phase, c.x, c.y), c.want) << c.phase << " " << c.x << "," << c.y;
}

// A 4x4 image with distinct bytes: grid step 1 samples the cells at (1,1),
// (2,1), (1,2), (2,2). Each expected sample is read by hand from the phase.
TEST(auto_sample, cells_are_assigned_by_their_phase)
{
    std::vector<uint8_t> px(16);
    for (int32_t i = 0; i < 16; ++i)
        px[static_cast<std::size_t>(i)] = static_cast<uint8_t>(10 * i + 10);
    // Pixel (x, y) holds 10 * (4y + x) + 10.
    auto v = [](int32_t x, int32_t y) { return static_cast<uint8_t>(10 * (4 * y + x) + 10); };
    auto set = std::make_unique<auto_alg::sample_set>();
    ASSERT_TRUE(auto_alg::auto_sample_by_img(image_of(fcc("RGGB"), 4, 4, 4, px.data()), *set));
    ASSERT_EQ(set->count, 4);
    // Cell (1,1) of RGGB is BG: red is the bottom-right pixel.
    EXPECT_EQ(set->samples8()[0].r, v(2, 2));
    EXPECT_EQ(set->samples8()[0].b, v(1, 1));
    EXPECT_EQ(set->samples8()[0].g1, v(1, 2));
    EXPECT_EQ(set->samples8()[0].g2, v(2, 1));
    // Cell (2,1) is GB (odd row, even column): red below the top-left.
    EXPECT_EQ(set->samples8()[1].r, v(2, 2));
    EXPECT_EQ(set->samples8()[1].g1, v(3, 2));
    EXPECT_EQ(set->samples8()[1].b, v(3, 1));
    EXPECT_EQ(set->samples8()[1].g2, v(2, 1));
    // Cell (1,2) is GR (even row, odd column): red right of the top-left.
    EXPECT_EQ(set->samples8()[2].r, v(2, 2));
    EXPECT_EQ(set->samples8()[2].g1, v(1, 2));
    EXPECT_EQ(set->samples8()[2].b, v(1, 3));
    EXPECT_EQ(set->samples8()[2].g2, v(2, 3));

    // "BA81" is BG at (0,0), so its cell (2,2) is BG as well.
    ASSERT_TRUE(auto_alg::auto_sample_by_img(image_of(fcc("BA81"), 4, 4, 4, px.data()), *set));
    EXPECT_EQ(set->samples8()[3].r, v(3, 3));
    EXPECT_EQ(set->samples8()[3].b, v(2, 2));
}

TEST(auto_sample, packed_and_colour_readers_take_the_high_bits)
{
    auto set = std::make_unique<auto_alg::sample_set>();
    // "BA10": 10-bit words, phase GR; every word 0x3FC reads 0xFF.
    std::vector<uint16_t> words(8 * 8, 0x3FC);
    ASSERT_TRUE(auto_alg::auto_sample_by_img(
        image_of(fcc("BA10"), 8, 8, 16, reinterpret_cast<uint8_t*>(words.data())), *set));
    EXPECT_EQ(set->samples8()[0].r, 0xFF);
    // "RGAp": 10-bit LSB-first, four samples in five bytes; all ones read 0xFF.
    std::vector<uint8_t> packed(8 * 10, 0xFF);
    ASSERT_TRUE(auto_alg::auto_sample_by_img(image_of(fcc("RGAp"), 8, 8, 10, packed.data()), *set));
    EXPECT_EQ(set->samples8()[0].g2, 0xFF);
    // "BGR3": (R, G, B, G) from bytes B, G, R.
    std::vector<uint8_t> bgr(8 * 8 * 3);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        bgr[i] = 1;
        bgr[i + 1] = 2;
        bgr[i + 2] = 3;
    }
    ASSERT_TRUE(auto_alg::auto_sample_by_img(image_of(fcc("BGR3"), 8, 8, 24, bgr.data()), *set));
    EXPECT_EQ(set->samples8()[0].r, 3);
    EXPECT_EQ(set->samples8()[0].g1, 2);
    EXPECT_EQ(set->samples8()[0].b, 1);
    EXPECT_EQ(set->samples8()[0].g2, 2);
    // A format of no known layout gives no samples.
    EXPECT_FALSE(auto_alg::auto_sample_by_img(image_of(fcc("Y800"), 8, 8, 8, bgr.data()), *set));
}

TEST(auto_sample, float_bayer_samples_average_the_greens)
{
    std::vector<float> px(8 * 8);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            px[static_cast<std::size_t>(y * 8 + x)] = (y % 2 == 0) ? (x % 2 == 0 ? 0.9f : 0.4f)
                                                                   : (x % 2 == 0 ? 0.2f : 0.1f);
    auto set = std::make_unique<auto_alg::sample_set>();
    ASSERT_TRUE(auto_alg::auto_sample_by_img(
        image_of(fcc("RGf0"), 8, 8, 32, reinterpret_cast<uint8_t*>(px.data())), *set));
    EXPECT_EQ(set->kind, auto_alg::sample_set::kind_float);
    EXPECT_EQ(set->samples_float()[0].r, 0.9f);
    EXPECT_EQ(set->samples_float()[0].g, (0.4f + 0.2f) * 0.5f);
    EXPECT_EQ(set->samples_float()[0].b, 0.1f);
}

// A 64x48 image has 62x46 = 2852 cells: more than the 1500 float samples
// the storage holds, and a caller may ask for less still.
TEST(auto_sample, small_images_stop_at_the_capacity)
{
    std::vector<float> fpx(64 * 48, 0.5f);
    auto set = std::make_unique<auto_alg::sample_set>();
    auto_alg::auto_sample_by_img(image_of(fcc("RGf0"), 64, 48, 256, reinterpret_cast<uint8_t*>(fpx.data())), *set);
    EXPECT_EQ(set->count, auto_alg::sample_set::capacity_float);
    std::vector<uint8_t> px(80 * 60, 7);
    auto_alg::auto_sample_by_img(image_of(fcc("RGGB"), 80, 60, 80, px.data()), *set);
    EXPECT_EQ(set->count, auto_alg::sample_set::capacity8); // 78 x 58 cells
    auto_alg::auto_sample_by_img(image_of(fcc("RGGB"), 80, 60, 80, px.data()), *set, 100);
    EXPECT_EQ(set->count, 100);
}

TEST(auto_sample, mono_brightness)
{
    // Y16: 0xF000 has high byte 240 (bright), 0xEFFF does not.
    for (const auto& [word, share] : {std::pair<uint16_t, float>{0xF000, 1.0f}, {0xEFFF, 0.0f}}) {
        std::vector<uint16_t> px(64 * 64, word);
        const auto m = auto_alg::measure_mono_brightness(
            image_of(fcc("Y16 "), 64, 64, 128, reinterpret_cast<uint8_t*>(px.data())));
        EXPECT_EQ(m.bright_share, share) << word;
        EXPECT_NEAR(m.mean, static_cast<float>(word >> 8) / 255.0f, 1e-6f);
    }
    std::vector<uint8_t> px(64 * 64, 51);
    EXPECT_NEAR(auto_alg::measure_mono_brightness(image_of(fcc("Y800"), 64, 64, 64, px.data())).mean, 0.2f, 1e-6f);
    const auto monf = auto_alg::measure_mono_brightness(image_of(fcc("MONf"), 64, 64, 256, px.data()));
    EXPECT_EQ(monf.mean, 0.5f);
    EXPECT_EQ(monf.bright_share, 0.0f);
    const auto colour = auto_alg::measure_mono_brightness(image_of(fcc("RGGB"), 64, 64, 64, px.data()));
    EXPECT_EQ(colour.mean, -1.0f);
    // "Y12p" packed mono: even pixels (b0 >> 4) | (b1 << 4), odd pixels b2.
    std::vector<uint8_t> y12p(64 / 2 * 3 * 64);
    for (std::size_t i = 0; i < y12p.size(); i += 3) {
        y12p[i] = 0x0F;
        y12p[i + 1] = 0xF0;
        y12p[i + 2] = 0xEF;
    }
    // Even pixels read 0x00, odd pixels 0xEF; grid columns 1..63 hold 32 odd and 31 even ones.
    const auto packed = auto_alg::measure_mono_brightness(image_of(fcc("Y12p"), 64, 64, 96, y12p.data()));
    EXPECT_EQ(packed.bright_share, 0.0f);
    EXPECT_NEAR(packed.mean, 32.0f * 239.0f / 63.0f / 255.0f, 1e-6f);
}

TEST(auto_sample, sampleable_formats)
{
    for (const char* code : {"RGf0", "RGGB", "BA16", "BG10", "RGAp", "GBDP", "BGR3", "BGR4"})
        EXPECT_TRUE(auto_alg::is_sampleable_format(fcc(code))) << code;
    for (const char* code : {"Y800", "Y10 ", "Y12p", "YUY2", "RGB6"})
        EXPECT_FALSE(auto_alg::is_sampleable_format(fcc(code))) << code;
}

} // namespace
