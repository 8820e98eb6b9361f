// Denoise and sharpness levels to filter coefficients, float and fixed-point.
#include "img_pipe/sharpness_coefficients.h"

#include <gtest/gtest.h>

namespace {

// One denoise level with its expected factors in both forms. The fixed a is in 64ths and the fixed
// b in 256ths, so level 20 reads 1.0 -> 64 and -0.25 -> -64.
struct denoise_row {
    int32_t level;
    float a;
    float b;
    int32_t a_fixed;
    int32_t b_fixed;
};

// Up to level 20, a grows by 0.05 a level and b is -a / 4; above it the steps are 0.1 and -0.0375.
// The fixed values are not the floats rounded to nearest: level 1 has 0.05 * 64 = 3.2 but expects
// 4, while level 21 has 70.4 and expects 70. Every fixed b is a multiple of 4.
constexpr denoise_row denoise_table[] = {
    {0, 0.0f, 0.0f, 0, 0},           {1, 0.05f, -0.0125f, 4, -4},      {2, 0.1f, -0.025f, 7, -8},
    {3, 0.15f, -0.0375f, 10, -8},    {4, 0.2f, -0.05f, 13, -12},       {5, 0.25f, -0.0625f, 16, -16},
    {6, 0.3f, -0.075f, 20, -20},     {7, 0.35f, -0.0875f, 23, -24},    {8, 0.4f, -0.1f, 26, -24},
    {9, 0.45f, -0.1125f, 29, -28},   {10, 0.5f, -0.125f, 32, -32},     {11, 0.55f, -0.1375f, 36, -36},
    {12, 0.6f, -0.15f, 39, -40},     {13, 0.65f, -0.1625f, 42, -40},   {14, 0.7f, -0.175f, 45, -44},
    {15, 0.75f, -0.1875f, 49, -48},  {16, 0.8f, -0.2f, 52, -52},       {17, 0.85f, -0.2125f, 55, -56},
    {18, 0.9f, -0.225f, 58, -56},    {19, 0.95f, -0.2375f, 61, -60},   {20, 1.0f, -0.25f, 64, -64},
    {21, 1.1f, -0.2875f, 70, -76},   {22, 1.2f, -0.325f, 76, -84},     {23, 1.3f, -0.3625f, 83, -92},
    {24, 1.4f, -0.4f, 89, -100},     {25, 1.5f, -0.4375f, 96, -112},
};

TEST(sharpness_coefficients, denoise_levels_0_to_25)
{
    for (const auto& row : denoise_table) {
        const auto f = img_pipe::sharpness_coefficients_float(row.level, 0);
        const auto x = img_pipe::sharpness_coefficients_fixed(row.level, 0);
        // The float form gets a small tolerance because its decimal steps are inexact in binary;
        // the integer form must match exactly.
        EXPECT_NEAR(f.denoise.a, row.a, 2e-6f) << row.level;
        EXPECT_NEAR(f.denoise.b, row.b, 2e-6f) << row.level;
        EXPECT_EQ(x.denoise.a, row.a_fixed) << row.level;
        EXPECT_EQ(x.denoise.b, row.b_fixed) << row.level;
    }
}

TEST(sharpness_coefficients, denoise_levels_outside_the_range_are_clamped)
{
    const struct {
        int32_t level;
        // The lowest int32_t is written as a subtraction because the literal 2147483648 does not
        // fit an int. Both extremes would expose arithmetic done on the level before it is
        // clamped.
        int32_t as_level;
    } cases[] = {{-5, 0}, {-2147483647 - 1, 0}, {40, 25}, {2147483647, 25}};
    for (const auto& c : cases) {
        const auto got = img_pipe::sharpness_coefficients_fixed(c.level, 0);
        const auto want = img_pipe::sharpness_coefficients_fixed(c.as_level, 0);
        EXPECT_EQ(got.denoise.a, want.denoise.a) << c.level;
        EXPECT_EQ(got.denoise.b, want.denoise.b) << c.level;
        // Exact equality is right here, since both calls should end up computing from the same
        // clamped level.
        EXPECT_EQ(img_pipe::sharpness_coefficients_float(c.level, 0).denoise.a,
                  img_pipe::sharpness_coefficients_float(c.as_level, 0).denoise.a)
            << c.level;
    }
}

TEST(sharpness_coefficients, sharpen_table_in_both_forms)
{
    // Row level - 1 holds s and k in 4096ths, so level 1 is 5125 / 4096 = 1.2512207 and 41 / 4096
    // = 0.010009766.
    const uint32_t table[14][2] = {{5125, 41},   {5400, 54},   {5810, 70},   {6248, 88},   {6758, 109},
                                   {7504, 134},  {8200, 164},  {9000, 200},  {10290, 245}, {11552, 304},
                                   {13752, 382}, {16236, 492}, {20336, 656}, {26912, 928}};
    for (int32_t level = 1; level <= 14; ++level) {
        const auto x = img_pipe::sharpness_coefficients_fixed(7, level);
        const auto f = img_pipe::sharpness_coefficients_float(7, level);
        EXPECT_EQ(x.sharpen.s, table[level - 1][0]) << level;
        EXPECT_EQ(x.sharpen.k, table[level - 1][1]) << level;
        // Scaling by a power of two loses nothing for integers this small, so the float form must
        // give back the table entry exactly.
        EXPECT_EQ(f.sharpen.s * 4096.0f, static_cast<float>(table[level - 1][0])) << level;
        EXPECT_EQ(f.sharpen.k * 4096.0f, static_cast<float>(table[level - 1][1])) << level;
    }
    EXPECT_EQ(img_pipe::sharpness_coefficients_float(0, 1).sharpen.s, 1.2512207f);
    EXPECT_EQ(img_pipe::sharpness_coefficients_float(0, 1).sharpen.k, 0.010009766f);
}

TEST(sharpness_coefficients, levels_outside_1_to_14_do_not_sharpen_but_still_denoise)
{
    // Unlike the denoise level, a sharpen level past the end is not clamped: 15 gives zeros, not
    // the row of level 14. Denoise level 10 must still yield 32, which is 0.5 * 64.
    for (int32_t level : {0, 15, -1}) {
        const auto x = img_pipe::sharpness_coefficients_fixed(10, level);
        EXPECT_EQ(x.sharpen.s, 0u) << level;
        EXPECT_EQ(x.sharpen.k, 0u) << level;
        EXPECT_EQ(x.denoise.a, 32) << level;
        const auto f = img_pipe::sharpness_coefficients_float(10, level);
        EXPECT_EQ(f.sharpen.s, 0.0f) << level;
        EXPECT_EQ(f.denoise.a, 0.5f) << level;
    }
}

} // namespace
