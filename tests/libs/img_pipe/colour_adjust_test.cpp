// The colour-adjust matrix and the white-balance, brightness/contrast and
// saturation/hue kernels of the generic set.
#include "img_pipe/colour_adjust.h"
#include "fourcc_text.h"
#include "img_pipe/generic_adjust_kernels.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

namespace kg = img_pipe::kernels_generic;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

using img_pipe_test::fcc;

TEST(colour_adjust, brightness_contrast_gain)
{
    const struct {
        float brightness, contrast, gain, offset;
    } cases[] = {{0.2f, 3.0f, 3.0f, -0.8f}, {0.0f, -1.0f, 0.5f, 0.25f}, {5.0f, 0.0f, 1.0f, 1.0f},
                 {nan, nan, 1.0f, 0.0f},    {-inf, inf, 3.0f, -2.0f}};
    for (const auto& c : cases) {
        const img_pipe::gain_offset go = img_pipe::brightness_contrast_gain(c.brightness, c.contrast);
        EXPECT_FLOAT_EQ(go.gain, c.gain) << c.brightness << " " << c.contrast;
        EXPECT_FLOAT_EQ(go.offset, c.offset) << c.brightness << " " << c.contrast;
    }
}

TEST(colour_adjust, hue_saturation_rotation)
{
    const struct {
        float saturation, hue, a, b, c;
    } cases[] = {{1, 0, 1, 0, 0}, {0, 0.7f, 0, 0, 0.5f}, {2, 0, 2, 0, -0.5f}, {nan, inf, 1, 0, 0}};
    for (const auto& c : cases) {
        const img_pipe::chroma_rotation r = img_pipe::hue_saturation_rotation(c.saturation, c.hue);
        EXPECT_NEAR(r.a, c.a, 1e-6) << c.saturation << " " << c.hue;
        EXPECT_NEAR(r.b, c.b, 1e-6);
        EXPECT_NEAR(r.c, c.c, 1e-6);
    }
}

TEST(colour_adjust, default_rgb_path_is_the_demosaic_table)
{
    img_pipe::color_adjust_coefficients k{};
    const img_filter::transform::transform_params p;
    img_pipe::build_color_adjust_matrix(k, p, false, 255.0f);
    // Phase 3 (red site): red channel takes the sample (16/16), blue the
    // diagonal and distance-2 features.
    EXPECT_NEAR(k.phase[3][0], 1.0f, 0.006f);
    EXPECT_NEAR(k.phase[3][6 + 1], 4.0f / 16, 0.006f);
    EXPECT_NEAR(k.phase[3][12 + 4], 4.0f / 16, 0.006f);
    for (int ch = 0; ch < 3; ++ch)
        EXPECT_NEAR(k.phase[0][18 + ch], 0.0f, 0.2f);
}

TEST(colour_adjust, rgb_outputs_leave_colours_alone_unless_asked)
{
    // The colour part of an RGB output's weights: the white balance and
    // colour matrix alone where brightness, contrast, saturation and hue
    // are neutral (no trip through YUV), and where only brightness is set
    // (a non-neutral adjustment that changes no colour) the way to YUV and
    // back is the identity to far below a 16-bit step.
    struct settings {
        const char* name;
        float brightness, contrast, saturation, hue;
        float offset; // every channel's, in output units of 1
    };
    const settings cases[] = {
        {"neutral", 0, 0, 1, 0, 0},
        {"brightness", 0.25f, 0, 1, 0, 0.25f},
        {"darker", -0.5f, 0, 1, 0, -0.5f},
    };
    for (const settings& c : cases) {
        img_filter::transform::transform_params p;
        p.brightness = c.brightness;
        p.contrast = c.contrast;
        p.saturation = c.saturation;
        p.hue = c.hue;
        p.wb_gains[0] = 1.5f;
        p.wb_gains[2] = 0.75f;
        const std::array<float, 9> f = img_pipe::color_adjust_colour_weights_for_format(p, fcc("RGB6"));
        const float expected[9] = {1.5f, 0, 0, 0, 1, 0, 0, 0, 0.75f};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(f[static_cast<std::size_t>(i)], expected[i], 1e-6) << c.name << " weight " << i;
        img_pipe::color_adjust_coefficients k{};
        img_pipe::build_color_adjust_matrix_for_format(k, p, fcc("RGB6"), 65535.0f);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(k.phase[0][18 + ch], c.offset * 65535.0f, 0.01f) << c.name << " channel " << ch;
    }
}

TEST(colour_adjust, a_luma_gain_goes_back_through_the_exact_inverse)
{
    // Contrast 1 is a luma gain of 2: the RGB weights are
    // inv(A) diag(2, 1, 1) A = I + inv(A) e1 (A's luma row), the identity
    // plus a product of one column and the luma row. A backward table that
    // is not A's inverse adds its own error to the identity part.
    img_filter::transform::transform_params p;
    p.contrast = 1.0f;
    const std::array<float, 9> f = img_pipe::color_adjust_colour_weights_for_format(p, fcc("BGR4"));
    const double luma[3] = {0.299, 0.587, 0.114};
    for (int r = 0; r < 3; ++r) {
        const double column = (f[static_cast<std::size_t>(3 * r)] - (r == 0 ? 1.0 : 0.0)) / luma[0];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(f[static_cast<std::size_t>(3 * r + c)], (r == c ? 1.0 : 0.0) + column * luma[c], 1e-6)
                << "row " << r << " column " << c;
    }
}

TEST(colour_adjust, yuv_path_for_yuv_and_mono_outputs)
{
    img_pipe::color_adjust_coefficients yuv{};
    img_pipe::color_adjust_coefficients mono{};
    const img_filter::transform::transform_params p;
    img_pipe::build_color_adjust_matrix_for_format(yuv, p, fcc("YU8p"), 255.0f);
    img_pipe::build_color_adjust_matrix_for_format(mono, p, fcc("Y800"), 255.0f);
    // Phase 0 centre: 0.299*12 + 0.587*8 + 0.114*16 over 16.
    EXPECT_NEAR(yuv.phase[0][0], (0.299f * 12 + 0.587f * 8 + 0.114f * 16) / 16, 1e-5);
    EXPECT_NEAR(yuv.phase[0][18], 0.0f, 1e-4);
    EXPECT_NEAR(yuv.phase[0][19], 127.5f, 1e-3);
    EXPECT_NEAR(yuv.phase[0][20], 127.5f, 1e-3);
    EXPECT_EQ(std::memcmp(&yuv, &mono, sizeof yuv), 0);
}

// Planar YUV on its way to RGB is made with the inverse of the equation
// that converts it back (8-bit: units of 1/64; 16-bit: units of 2^-14),
// so the equation times the colour weights is the identity, the luma gain
// and chroma mixing aside, and a grey has no chroma whatever the gains.
// The published YUV outputs keep their table.
TEST(colour_adjust, planar_yuv_on_its_way_to_rgb_inverts_the_equation_back)
{
    const struct {
        const char* yuv;
        double equation[9]; // rows R, G, B; columns Y, U', V'
        float centre;
        float luma_offset;
    } cases[] = {
        {"YU8p", {1, 0, 88 / 64.0, 1, -21 / 64.0, -45 / 64.0, 1, 111 / 64.0, 0}, 128.0f, 0.0f},
        {"YUGp",
         {1, 0, 22986 / 16384.0, 1, -5636 / 16384.0, -11698 / 16384.0, 1, 28999 / 16384.0, 0},
         32768.0f,
         7.0f / 16.0f},
    };
    for (const auto& c : cases) {
        const float scale = c.centre == 128.0f ? 255.0f : 65535.0f;
        img_filter::transform::transform_params p;
        p.yuv_for_rgb = 1;
        const std::array<float, 9> f = img_pipe::color_adjust_colour_weights_for_format(p, fcc(c.yuv));
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) {
                double product = 0;
                for (int k = 0; k < 3; ++k)
                    product += c.equation[3 * r + k] * f[static_cast<std::size_t>(3 * k + col)];
                EXPECT_NEAR(product, r == col ? 1.0 : 0.0, 1e-6) << c.yuv << " row " << r << " column " << col;
            }
        img_pipe::color_adjust_coefficients k{};
        img_pipe::build_color_adjust_matrix_for_format(k, p, fcc(c.yuv), scale);
        EXPECT_EQ(k.phase[0][18], c.luma_offset) << c.yuv;
        EXPECT_EQ(k.phase[0][19], c.centre) << c.yuv;
        EXPECT_EQ(k.phase[0][20], c.centre) << c.yuv;

        // Contrast and saturation: a grey's chroma stays 0.
        p.contrast = 0.5f;
        p.saturation = 1.7f;
        p.hue = 0.2f;
        const std::array<float, 9> g = img_pipe::color_adjust_colour_weights_for_format(p, fcc(c.yuv));
        for (int row : {1, 2})
            EXPECT_NEAR(g[static_cast<std::size_t>(3 * row)] + g[static_cast<std::size_t>(3 * row + 1)] +
                            g[static_cast<std::size_t>(3 * row + 2)],
                        0.0, 1e-6)
                << c.yuv << " chroma row " << row;

        // Without the flag: the published table, centred on half the scale.
        img_filter::transform::transform_params published;
        img_pipe::build_color_adjust_matrix_for_format(k, published, fcc(c.yuv), scale);
        EXPECT_NEAR(k.phase[0][19], scale * 0.5f, 1e-3) << c.yuv;
    }
}

TEST(colour_adjust, white_balance_uses_red_second_green_and_blue)
{
    img_filter::transform::transform_params p;
    p.wb_gains[0] = 1.5f;
    p.wb_gains[1] = 1.0f;
    p.wb_gains[2] = 2.0f;
    p.wb_gains[3] = 1.2f;
    img_pipe::color_adjust_coefficients k{};
    img_pipe::build_color_adjust_matrix(k, p, true, 1.0f);
    // Luma weight of the centre at a red site (phase 3): red 16, green 8 and
    // blue 12 sixteenths, each colour with its gain.
    EXPECT_NEAR(k.phase[3][0], (0.299f * 1.5f * 16 + 0.587f * 1.2f * 8 + 0.114f * 2.0f * 12) / 16, 1e-5);
    // Green features at a red site weigh 0.587 * 1.2 (second green gain).
    EXPECT_NEAR(k.phase[3][1], 0.587f * 1.2f * 4 / 16, 1e-5);
    // Not-a-number gains and matrix entries count as 0: every weight finite.
    p.wb_gains[0] = nan;
    p.color_matrix_enable = 1;
    p.color_matrix[4] = inf;
    img_pipe::build_color_adjust_matrix(k, p, false, 255.0f);
    for (const auto& phase : k.phase)
        for (float w : phase)
            EXPECT_TRUE(std::isfinite(w));
}

img::img_descriptor image(const char* f, int32_t w, int32_t h, std::vector<uint8_t>& data)
{
    return img::make_img_descriptor(fcc(f), w, h, static_cast<int32_t>(data.size()), data.data());
}

TEST(adjust_kernels, white_balance_factors)
{
    EXPECT_EQ(kg::whitebalance_factor(1.0f), 64);
    EXPECT_EQ(kg::whitebalance_factor(4.0f), 255);
    EXPECT_EQ(kg::whitebalance_factor(-0.5f), 0);
    EXPECT_EQ(kg::whitebalance_factor(nan), 0);
    EXPECT_EQ(kg::whitebalance_factor(inf), 255);
}

TEST(adjust_kernels, white_balance_8_and_16_bit)
{
    img_pipe::op_params p;
    p.wb_enable = 1;
    std::vector<uint8_t> rggb{100, 100, 100, 100};
    img::img_descriptor img8 = image("RGGB", 2, 2, rggb);
    kg::whitebalance_bayer8(img8, &p); // all gains 1: untouched
    EXPECT_EQ(rggb, (std::vector<uint8_t>{100, 100, 100, 100}));
    p.wb_gains[0] = 2.0f;  // red
    p.wb_gains[2] = 4.0f;  // blue: factor 255, not 256
    p.wb_gains[3] = -1.0f; // second green: black
    kg::whitebalance_bayer8(img8, &p);
    EXPECT_EQ(rggb, (std::vector<uint8_t>{200, 100, 0, 255}));

    std::vector<uint8_t> bg16{0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF}; // B 65535 at (0,0), R 65535 at (1,1)
    img::img_descriptor img16 = image("BG16", 2, 2, bg16);
    img_pipe::op_params q;
    q.wb_enable = 1;
    q.wb_gains[2] = 2.0f; // blue, factor 128: stays at 65535
    kg::whitebalance_bayer16(img16, &q);
    EXPECT_EQ(bg16[0], 0xFF);
    EXPECT_EQ(bg16[1], 0xFF);
}

TEST(adjust_kernels, float_white_balance_has_no_enable_test)
{
    std::vector<uint8_t> bytes(4 * 4);
    const float samples[4] = {0.75f, 0.5f, 0.5f, 0.25f};
    std::memcpy(bytes.data(), samples, sizeof samples);
    img::img_descriptor img = image("RGf0", 2, 2, bytes);
    img_pipe::op_params p; // wb_enable 0
    p.wb_gains[0] = 2.0f;
    p.wb_gains[1] = nan; // counts as 1
    kg::whitebalance_bayerf(img, &p);
    float out[4];
    std::memcpy(out, bytes.data(), sizeof out);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 0.5f);
}

TEST(adjust_kernels, brightness_contrast_and_saturation_hue)
{
    std::vector<uint8_t> y800{0, 100, 200, 255};
    img::img_descriptor mono = image("Y800", 4, 1, y800);
    img_pipe::op_params p;
    p.brightness = 0.5f;
    kg::brightness_contrast_8(mono, &p);
    EXPECT_EQ(y800, (std::vector<uint8_t>{128, 228, 255, 255}));

    // Saturation 0: chroma becomes 128 everywhere (A = B = 0, T = 128).
    std::vector<uint8_t> yu8p{10, 20, 0, 255, 60, 70};
    img::img_descriptor yuv = image("YU8p", 2, 1, yu8p);
    img_pipe::op_params s;
    s.saturation = 0.0f;
    kg::saturation_hue_yu8p(yuv, &s);
    EXPECT_EQ(yu8p, (std::vector<uint8_t>{10, 20, 128, 128, 128, 128}));

    // Hue 180 degrees: U' = 256 - U (clamped), V likewise.
    std::vector<uint8_t> rot{1, 1, 100, 0, 200, 128};
    img::img_descriptor r = image("YU8p", 2, 1, rot);
    img_pipe::op_params h;
    h.hue = 1.0f;
    kg::saturation_hue_yu8p(r, &h);
    EXPECT_EQ(rot, (std::vector<uint8_t>{1, 1, 156, 255, 56, 128}));

    EXPECT_EQ(kg::get_saturation_hue_op({fcc("Y800"), 2, 2, 4}), nullptr);
    EXPECT_EQ(kg::get_whitebalance_op({fcc("Y800"), 2, 2, 4}), nullptr);
    EXPECT_NE(kg::get_brightness_contrast_op({fcc("YUGp"), 2, 2, 24}), nullptr);
}

} // namespace
