// Automatic white balance: the camera, software and float steps with their
// near-grey and step rules, the two sample transforms and the mono cell
// balance.
#include "img_pipe/auto_whitebalance.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using auto_alg::sample8;
using auto_alg::sample_float;
using auto_alg::sample_set;

// A run of identical samples. The camera cases total 100 samples where they have any, so a count
// reads as a percentage for the near-grey rule.
struct group8 {
    int32_t count;
    sample8 sample;
};

// Appends the groups in order, relying on a new set starting with count 0. Nothing here checks the
// storage capacity, so the group counts must add up to no more than the set holds; an empty list
// gives a set with no samples.
std::unique_ptr<sample_set> set8(std::initializer_list<group8> groups)
{
    auto set = std::make_unique<sample_set>();
    set->kind = sample_set::kind_8bit;
    for (const group8& g : groups)
        for (int32_t i = 0; i < g.count; ++i)
            set->samples8()[set->count++] = g.sample;
    return set;
}

std::unique_ptr<sample_set> set_float(int32_t count, sample_float s)
{
    auto set = std::make_unique<sample_set>();
    // The kind must match the accessor used to fill the set, because the float step and the sample
    // transforms treat a set according to it.
    set->kind = sample_set::kind_float;
    for (int32_t i = 0; i < count; ++i)
        set->samples_float()[set->count++] = s;
    return set;
}

// The step result carries convergence as an integer, so the flag is compared with exactly 1 or 0.
// The gains are compared within a few units in the last place.
void expect_result(const auto_alg::wb_step_result& r, bool converged, float red, float green, float blue,
                   const char* name)
{
    EXPECT_EQ(r.converged, converged ? 1 : 0) << name;
    EXPECT_FLOAT_EQ(r.red, red) << name;
    EXPECT_FLOAT_EQ(r.green, green) << name;
    EXPECT_FLOAT_EQ(r.blue, blue) << name;
}

// Sample members are in the order red, first green, blue, second green.
constexpr sample8 grey100{100, 100, 100, 100};
constexpr sample8 reddish{200, 100, 100, 100};
constexpr sample8 saturated{255, 255, 255, 255};

// The camera step works in whole 64ths of a gain: 1.2 is 76.8 of them and truncates to 76, the
// blue gain expected in the first case. The samples count as already containing the current gains,
// so the last case compares its red average of 200 directly with the mean 133, although the red
// gain is 2.0: 67 >> 2 gives the 16 steps down.
TEST(wb_step_camera, cases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        // The list's backing array lives as long as `cases` only because the aggregate is
        // initialised from braces in place. Assigning a list later or returning one from a helper
        // would leave it dangling.
        std::initializer_list<group8> samples;
        float current[3];
        bool converged;
        float red, green, blue;
    } cases[] = {
        // A gain below 1 is raised without measuring.
        {"gain_below_one", {{100, reddish}}, {0.9f, 1.0f, 1.2f}, false, 1.0f, 1.0f, 76.0f / 64},
        {"not_a_number_counts_as_zero", {{100, grey100}}, {nan, 1.0f, 1.0f}, false, 1.0f, 1.0f, 1.0f},
        // (96, 128, 80) is normalised to (80, 112, 64) before measuring.
        {"normalised_then_balanced", {{100, grey100}}, {1.5f, 2.0f, 1.25f}, true, 80.0f / 64, 112.0f / 64, 1.0f},
        {"no_samples_gives_the_normalised_gains", {}, {1.5f, 2.0f, 1.25f}, false, 80.0f / 64, 112.0f / 64, 1.0f},
        {"balanced_grey_keeps_gains", {{100, grey100}}, {1.0f, 1.0f, 1.0f}, true, 1.0f, 1.0f, 1.0f},
        // 5 % near-grey: averages (195, 100, 100) over all samples, mean 131;
        // red is at 64 already, green and blue rise by 31 >> 2 = 7.
        {"few_grey_samples_use_all", {{95, reddish}, {5, grey100}}, {1.0f, 1.0f, 1.0f}, false, 1.0f, 71.0f / 64,
         71.0f / 64},
        // 10 % near-grey: only those count, and they are balanced.
        {"enough_grey_samples_use_them", {{90, reddish}, {10, grey100}}, {1.0f, 1.0f, 1.0f}, true, 1.0f, 1.0f, 1.0f},
        // Saturated samples have luma 254 and are never near-grey: all
        // samples count, (227, 177, 177), mean 193, steps 16 >> 2 = 4 up.
        {"saturated_is_not_grey", {{50, saturated}, {50, reddish}}, {1.0f, 1.0f, 1.0f}, false, 1.0f, 68.0f / 64,
         68.0f / 64},
        // Red above the mean with room: down by 16; green and blue up by 8;
        // all above 64 then, so each loses one.
        {"all_above_64_lose_one", {{100, reddish}}, {2.0f, 1.0f, 1.0f}, false, 111.0f / 64, 71.0f / 64, 71.0f / 64},
    };
    for (const auto& c : cases) {
        const auto samples = set8(c.samples);
        expect_result(auto_alg::wb_step_camera(*samples, c.current), c.converged, c.red, c.green, c.blue, c.name);
    }
}

// Here the samples are taken as not yet containing the gains, and the step applies them itself.
// After twenty steps green and blue stand at 84/64, which brings 100 to about 131, still far from
// red's 200, so the result is unconverged.
TEST(wb_step_software, at_most_twenty_unit_steps_and_never_below_one)
{
    const float current[3] = {1.0f, 1.0f, 1.0f};
    const auto samples = set8({{100, reddish}});
    // Red cannot go below 64; green and blue rise one step per iteration.
    expect_result(auto_alg::wb_step_software(*samples, current), false, 1.0f, 84.0f / 64, 84.0f / 64, "reddish");
    // Unlike the camera step, which returns unconverged after raising a gain, this one goes on to
    // measure with the raised gains and can converge in the same call.
    const float low[3] = {0.5f, 0.25f, 0.75f};
    const auto grey = set8({{100, grey100}});
    expect_result(auto_alg::wb_step_software(*grey, low), true, 1.0f, 1.0f, 1.0f, "gains below one are raised");
}

TEST(wb_step_software, converges_within_one_frame)
{
    const float current[3] = {1.0f, 1.0f, 1.0f};
    // Red and blue need a gain of 1.1, about 70.4 in 64ths. That is six or seven unit steps, well
    // within the twenty allowed, so one call is enough.
    const auto samples = set8({{100, {100, 110, 100, 110}}});
    const auto r = auto_alg::wb_step_software(*samples, current);
    EXPECT_EQ(r.converged, 1);
    EXPECT_FLOAT_EQ(r.green, 1.0f);
    EXPECT_FLOAT_EQ(r.red, r.blue);
    // One step moves a value of 100 by about 1.6, so the target cannot be hit exactly. The
    // tolerance admits 70/64 (109.4) and 71/64 (110.9) but neither neighbour.
    EXPECT_NEAR(100.0f * r.red, 110.0f, 2.0f);
}

TEST(wb_step_float, cases)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        const float current[3] = {1.0f, 1.0f, 1.0f};
        const auto balanced = set_float(50, {0.5f, 0.5f, 0.5f});
        expect_result(auto_alg::wb_step_float(*balanced, current), true, 1.0f, 1.0f, 1.0f, "balanced");
    }
    {
        // Normalised so the smallest is 1; not-a-number counts as 1.
        const float current[3] = {nan, 2.0f, 3.0f};
        // Multiplied by gains of 1, 2 and 3 these give 0.25, 0.25 and 0.2502, which is balanced
        // only if the gains are applied to the samples. Blue's wider tolerance leaves room for a
        // few steps of 0.001.
        const auto balanced = set_float(50, {0.25f, 0.125f, 0.0834f});
        const auto r = auto_alg::wb_step_float(*balanced, current);
        EXPECT_FLOAT_EQ(r.red, 1.0f);
        EXPECT_NEAR(r.green, 2.0f, 1e-5f);
        EXPECT_NEAR(r.blue, 3.0f, 1e-2f);
        EXPECT_EQ(r.converged, 1);
    }
    {
        // 40 steps of 0.001 are not enough for a 25 % cast.
        const float current[3] = {1.0f, 1.0f, 1.0f};
        const auto cast = set_float(50, {0.4f, 0.5f, 0.4f});
        const auto r = auto_alg::wb_step_float(*cast, current);
        EXPECT_EQ(r.converged, 0);
        // Balance would need 0.5 / 0.4 = 1.25, but 40 steps reach only 1.04. Adding 0.001
        // repeatedly gathers rounding error, hence the tolerance.
        EXPECT_NEAR(r.red, 1.04f, 1e-4f);
        EXPECT_FLOAT_EQ(r.green, 1.0f);
        EXPECT_NEAR(r.blue, 1.04f, 1e-4f);
    }
    {
        const float current[3] = {1.0f, 1.0f, 1.0f};
        // A set of the wrong kind must not be read as floats: the expected answer is unity gains
        // without convergence, even though the samples are grey.
        const auto eight_bit = set8({{10, grey100}});
        expect_result(auto_alg::wb_step_float(*eight_bit, current), false, 1.0f, 1.0f, 1.0f, "8-bit samples");
    }
}

TEST(sample_transforms, colour_matrix)
{
    // The matrix is stored row by row, with output red, green and blue as rows. The entries not
    // assigned below must default to zero and `enable` to off, or the expected values would not
    // hold.
    auto_alg::color_matrix_params m;
    m.m[0] = 0.5f;  // red halves
    m.m[4] = 0.5f;  // green halves
    m.m[6] = -1.0f; // blue minus red
    m.m[8] = 4.0f;
    auto samples = set8({{1, {3, 10, 20, 11}}, {1, {20, 7, 3, 7}}});
    auto_alg::apply_software_clrmtx_to_sampling_data(*samples, m);
    // This check has to come before the enabled call, since the transform overwrites the samples
    // in place.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(samples->samples8()[i].r, i == 0 ? 3 : 20) << "disabled matrix leaves samples";
    m.enable = 1;
    auto_alg::apply_software_clrmtx_to_sampling_data(*samples, m);
    const sample8 a = samples->samples8()[0];
    EXPECT_EQ(a.r, 2);  // 1.5 rounds away from zero
    EXPECT_EQ(a.g1, 5); // (10 + 11) >> 1 = 10, halved
    EXPECT_EQ(a.g2, 5);
    EXPECT_EQ(a.b, 77); // -3 + 80
    const sample8 b = samples->samples8()[1];
    EXPECT_EQ(b.r, 10);
    EXPECT_EQ(b.g1, 4); // 3.5 rounds away from zero
    EXPECT_EQ(b.b, 0) << "negative clamps to 0"; // -20 + 12

    // Float samples are neither rounded nor scaled to bytes: blue is -0.5 + 4 * 0.3 = 0.7.
    auto floats = set_float(1, {0.5f, 0.25f, 0.3f});
    auto_alg::apply_software_clrmtx_to_sampling_data(*floats, m);
    const sample_float f = floats->samples_float()[0];
    EXPECT_FLOAT_EQ(f.r, 0.25f);
    EXPECT_FLOAT_EQ(f.g, 0.125f);
    EXPECT_FLOAT_EQ(f.b, 0.7f);
}

TEST(sample_transforms, gain_scaling)
{
    // With unity gains the set must stay as it is; averaging the greens anyway would turn 41 into
    // (20 + 41) >> 1 = 30.
    const float unity[3] = {1.0f, 1.0f, 1.0f};
    auto samples = set8({{1, {10, 20, 30, 41}}});
    auto_alg::apply_software_wb_to_sampling_data(*samples, unity);
    EXPECT_EQ(samples->samples8()[0].g2, 41) << "unity gains leave the greens apart";
    const float gains[3] = {1.55f, 2.0f, 9.0f};
    auto_alg::apply_software_wb_to_sampling_data(*samples, gains);
    const sample8 s = samples->samples8()[0];
    EXPECT_EQ(s.r, 15);  // 15.5 truncated
    EXPECT_EQ(s.g1, 60); // (20 + 41) >> 1 = 30, doubled
    EXPECT_EQ(s.g2, 60);
    // 30 * 9 = 270 saturates at the byte limit.
    EXPECT_EQ(s.b, 255);

    auto floats = set_float(1, {0.5f, 0.25f, 0.3f});
    auto_alg::apply_software_wb_to_sampling_data(*floats, gains);
    EXPECT_FLOAT_EQ(floats->samples_float()[0].r, 0.775f);
    EXPECT_FLOAT_EQ(floats->samples_float()[0].g, 0.5f);
    // 0.3 * 9 = 2.7 is limited to 1, the float counterpart of 255.
    EXPECT_FLOAT_EQ(floats->samples_float()[0].b, 1.0f);
}

// Each gain is the brightest position's mean divided by the position's own: 200 / 50 = 4, 200 /
// 100 = 2 and 200 / 200 = 1.
TEST(calc_mono_cell_gains, levels_the_four_cell_positions)
{
    constexpr int32_t w = 16;
    constexpr int32_t h = 12;
    // Cell positions (even row, even column) .. (odd row, even column):
    // 50, 100, 200, 100.
    std::vector<uint8_t> y8(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            y8[y * w + x] = (y % 2 == 0) ? (x % 2 == 0 ? 50 : 100) : (x % 2 == 0 ? 100 : 200);
    auto storage = std::make_unique<sample_set>();
    auto_alg::cell_gains out;
    const img::img_descriptor mono8 = img::make_img_descriptor(gds_helper::make_fourcc("Y800"), w, h, w * h, y8.data());
    auto_alg::calc_mono_cell_gains(out, mono8, *storage);
    ASSERT_EQ(out.valid, 1);
    EXPECT_FLOAT_EQ(out.gains[0], 4.0f);
    EXPECT_FLOAT_EQ(out.gains[1], 2.0f);
    EXPECT_FLOAT_EQ(out.gains[2], 1.0f);
    EXPECT_FLOAT_EQ(out.gains[3], 2.0f);

    // "Y16 " reads the high byte.
    std::vector<uint16_t> y16(y8.begin(), y8.end());
    // Moves each value into the high byte, so 50 becomes 0x3200. Left in the low byte, every
    // sample would read 0 and the image would count as black.
    for (uint16_t& v : y16)
        v = static_cast<uint16_t>(v << 8);
    auto_alg::calc_mono_cell_gains(
        out, img::make_img_descriptor(gds_helper::make_fourcc("Y16 "), w, h, w * h * 2,
                                      reinterpret_cast<uint8_t*>(y16.data())),
        *storage);
    ASSERT_EQ(out.valid, 1);
    EXPECT_FLOAT_EQ(out.gains[0], 4.0f);

    // Three reasons for no result: a format that is not mono, means of zero that give nothing to
    // divide by, and a width below the four pixels the sample grid needs.
    const struct {
        const char* name;
        const char* fourcc;
        uint8_t fill;
        int32_t width;
    } invalid[] = {{"colour_format", "RGGB", 50, w}, {"black_image", "Y800", 0, w}, {"too_narrow", "Y800", 50, 3}};
    for (const auto& c : invalid) {
        std::vector<uint8_t> data(w * h, c.fill);
        // A value the function would not write itself, so a call that returns without touching
        // `out` fails the check. The gains still hold the Y16 result before the first case, so
        // they must be reset to 1 as well.
        out.valid = 7;
        const uint32_t fourcc = gds_helper::make_fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]);
        auto_alg::calc_mono_cell_gains(out, img::make_img_descriptor(fourcc, c.width, h, c.width * h, data.data()),
                                       *storage);
        EXPECT_EQ(out.valid, 0) << c.name;
        for (float g : out.gains)
            EXPECT_EQ(g, 1.0f) << c.name;
    }
}

// The grid offers 78 x 58 = 4524 cells. Collection must end exactly at the capacity, and the gains
// are still computed from the samples gathered up to there.
TEST(calc_mono_cell_gains, stops_at_its_storage_capacity)
{
    // Small images have a grid step of 1: 80 x 60 has over 4500 cells.
    std::vector<uint8_t> y8(80 * 60, 80);
    auto storage = std::make_unique<sample_set>();
    auto_alg::cell_gains out;
    auto_alg::calc_mono_cell_gains(out, img::make_img_descriptor(gds_helper::make_fourcc("Y800"), 80, 60, 80 * 60,
                                                                 y8.data()),
                                   *storage);
    EXPECT_EQ(out.valid, 1);
    EXPECT_EQ(storage->count, auto_alg::mono_cell_sample_capacity);
}

} // namespace
