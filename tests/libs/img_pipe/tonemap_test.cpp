// Tone-mapping factors, their smoothing, the sigma table and the lookup
// tables, with the cache that rebuilds only what changed.
#include "img_pipe/tonemap.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using img_pipe_test::fcc;

img::img_descriptor image_of(uint32_t fourcc, int32_t w, int32_t h, int32_t pitch, void* data)
{
    img::img_descriptor img;
    img.fourcc = fourcc;
    img.width = w;
    img.height = h;
    img.size = pitch * h;
    img.planes[0] = {static_cast<uint8_t*>(data), pitch};
    return img;
}

img_pipe::tonemap_factors factors(float m, float scale, float offset)
{
    img_pipe::tonemap_factors f;
    f.m = m;
    f.scale = scale;
    f.offset = offset;
    return f;
}

TEST(tonemap_smoother, first_sample_then_exponential_then_median_of_21)
{
    img_pipe::median_smoother s;
    // This preset must not take part: with count at 0 the first sample replaces value outright.
    // The next sample moves value a fifth of the way, from 0.8 towards 0.3, giving 0.7.
    s.value = 0.5f;
    EXPECT_EQ(img_pipe::median_smoother::update(s, 0.8f), 0.8f);
    EXPECT_EQ(img_pipe::median_smoother::update(s, 0.3f), std::fma(0.3f - 0.8f, 0.2f, 0.8f));
    for (int32_t i = 2; i < 21; ++i)
        img_pipe::median_smoother::update(s, 0.3f);
    ASSERT_EQ(s.count, 21);
    // Window: 0.8 then twenty 0.3. Frame 22 drops 0.8 and adds an outlier:
    // the median stays 0.3.
    const float before = s.value;
    EXPECT_EQ(img_pipe::median_smoother::update(s, 100.0f), std::fma(0.3f - before, 0.2f, before));
}

// With a full window, value moves a fifth of the way to the window's median, not to the newest
// sample. With 1000 in place of 0 the median goes from 10 to 11, while a mean would jump from 10
// to 1210 / 21, about 57.6.
TEST(tonemap_smoother, a_single_outlier_moves_the_median_by_one_rank)
{
    img_pipe::median_smoother s;
    for (int32_t i = 0; i < 21; ++i)
        img_pipe::median_smoother::update(s, static_cast<float>(i)); // window 0..20, median 10
    const float before = s.value;
    // Drops 0, adds 1000: sorted 1..20, 1000 -> median 11.
    EXPECT_EQ(img_pipe::median_smoother::update(s, 1000.0f), std::fma(11.0f - before, 0.2f, before));
}

TEST(tonemap_tables, key_log_table_and_fast_power)
{
    const float* t = img_pipe::key_log_table();
    // Entry 0 is ln(2.3e-5): the small term added to the level keeps the logarithm finite for a
    // black sample.
    EXPECT_NEAR(t[0], -10.6800165f, 1e-5f);
    EXPECT_NEAR(t[65535], std::log(1.0f + 2.3e-5f), 1e-6f);
    EXPECT_EQ(t, img_pipe::key_log_table());
    for (float m : {0.3f, 0.5f, 1.0f, 1.7f})
        for (float x : {1e-5f, 0.001f, 0.25f, 0.5f, 0.999f, 1.0f, 1.5f})
            EXPECT_NEAR(img_pipe::tonemap_fast_pow(x, m), std::pow(x, m), 2e-4f * std::pow(x, m)) << x << "^" << m;
    // Exponent clamps: far below gives 0, far above a huge value, never a NaN.
    EXPECT_EQ(img_pipe::tonemap_fast_pow(0.5f, 1000.0f), 0.0f);
    EXPECT_FALSE(std::isnan(img_pipe::tonemap_fast_pow(2.0f, 1000.0f)));
    EXPECT_EQ(img_pipe::tonemap_fast_pow(0.5f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(tonemap_tables, sigma_follows_the_adaptation_level)
{
    auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
    // The arguments after the cache are intensity, m, global brightness and mean. With brightness
    // 0 and m 1, sigma is the sample's own level, i / 65535, so entry 32768 is close to 0.5.
    img_pipe::tonemap_lut_cache::rebuild_sigma(*cache, 0.0f, 1.0f, 0.0f, 0.0f);
    // Level 0 would give sigma 0 and, for sample 0, a zero divisor in i / (i + sigma), so entry 0
    // repeats entry 1.
    EXPECT_EQ(cache->sigma[0], cache->sigma[1]);
    EXPECT_NEAR(cache->sigma[65535], 1.0f, 2e-4f);
    EXPECT_NEAR(cache->sigma[32768], 0.5f, 1e-4f);
    // Intensity 1 divides the level by e; global brightness 1 takes the mean alone.
    img_pipe::tonemap_lut_cache::rebuild_sigma(*cache, 1.0f, 1.0f, 1.0f, 0.25f);
    EXPECT_NEAR(cache->sigma[1], 0.25f / std::exp(1.0f), 1e-4f);
    EXPECT_NEAR(cache->sigma[65535], 0.25f / std::exp(1.0f), 1e-4f);
    // Intensity beyond 8 counts as 8.
    img_pipe::tonemap_lut_cache::rebuild_sigma(*cache, 50.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_NEAR(cache->sigma[10], std::exp(-8.0f), 1e-7f);
}

// V * scale + offset = 0.999 for every entry: 255.7 in the 8-bit table
// (factor 256) but 254.7 in the 2-D table (factor 255).
TEST(tonemap_tables, the_8bit_table_multiplies_by_256_the_2d_table_by_255)
{
    const struct {
        float offset;
        uint8_t lut8;
        uint8_t lut2d;
    } cases[] = {{0.999f, 255, 254}, {1.0f, 255, 255}, {1.5f, 255, 255}, {0.5f, 128, 127}, {-0.1f, 0, 0}};
    auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
    for (const auto& c : cases) {
        // A scale of 0 removes V from V * scale + offset, so the entries depend on offset alone.
        // Results are clamped and truncated, not rounded: 0.5 gives 0.5 * 256 = 128 in one table
        // and 0.5 * 255 = 127.5, so 127, in the other.
        const auto f = factors(1.0f, 0.0f, c.offset);
        const uint8_t* lut8 = img_pipe::tonemap_lut_cache::get_lut_8bit(*cache, f);
        for (int32_t i : {0, 1, 128, 255})
            EXPECT_EQ(lut8[i], c.lut8) << c.offset << " i " << i;
        const uint8_t* lut2d = img_pipe::tonemap_lut_cache::get_lut_8bit_2d(*cache, f);
        for (int32_t i : {0, 1, 200 * 256 + 17, 65535})
            EXPECT_EQ(lut2d[i], c.lut2d) << c.offset << " entry " << i;
    }
}

TEST(tonemap_tables, tables_follow_the_operator)
{
    auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
    const auto f = factors(1.0f, 2.0f, -0.25f); // sigma ~ level; V = i / (i + level)
    const uint16_t* lut16 = img_pipe::tonemap_lut_cache::get_lut_16bit(*cache, f);
    for (int32_t j : {100, 30000, 65535}) {
        const float fj = static_cast<float>(j);
        // sigma is on a 0 to 1 scale and is multiplied by 65535 to match the sample's units. At
        // 30000 both terms are about 30000, V is 0.5, and 0.5 * 2 - 0.25 gives 0.75 of full scale.
        const float v = fj / (fj + 65535.0f * cache->sigma[j]);
        EXPECT_EQ(lut16[j], static_cast<uint16_t>(std::clamp((v * 2.0f - 0.25f) * 65535.0f, 0.0f, 65535.0f)));
        EXPECT_NEAR(lut16[j], 0.75f * 65535.0f, 40.0f); // i == level: V = 0.5
    }
    const float* adapt = img_pipe::tonemap_lut_cache::get_float_lut(*cache, f);
    EXPECT_EQ(adapt[1000], 65535.0f * cache->sigma[1000]);
}

TEST(tonemap_tables, the_cache_rebuilds_only_what_changed)
{
    auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
    const auto f = factors(0.7f, 1.0f, 0.0f);
    uint8_t* table = cache->table;
    ASSERT_EQ(img_pipe::tonemap_lut_cache::get_lut_8bit(*cache, f), table);
    // valid[0] goes with the 8-bit table and valid[1] with the 16-bit one. Building one clears the
    // other's flag, so switching between them forces a rebuild, and a pointer fetched earlier must
    // not be relied on after a switch.
    EXPECT_EQ(cache->valid[0], 1);
    table[7] = 0xAB; // a rebuild would overwrite this
    img_pipe::tonemap_lut_cache::get_lut_8bit(*cache, f);
    EXPECT_EQ(table[7], 0xAB);
    // Same first four factors, other scale: update_params keeps the table.
    img_pipe::tonemap_lut_cache::update_params(*cache, factors(0.7f, 5.0f, 0.0f));
    EXPECT_EQ(cache->valid[0], 1);
    img_pipe::tonemap_lut_cache::get_lut_16bit(*cache, f);
    EXPECT_EQ(cache->valid[0], 0);
    EXPECT_EQ(cache->valid[1], 1);
    img_pipe::tonemap_lut_cache::get_lut_8bit(*cache, f);
    EXPECT_EQ(cache->valid[0], 1);
    EXPECT_EQ(cache->valid[1], 0);
    EXPECT_NE(table[7], 0xAB);
    // A new m rebuilds sigma and forgets the table.
    table[7] = 0xAB;
    img_pipe::tonemap_lut_cache::update_params(*cache, factors(0.8f, 1.0f, 0.0f));
    EXPECT_EQ(cache->valid[0], 0);
    // Slot 3 of params holds the m that sigma was built with, which has to follow the new factors.
    EXPECT_EQ(cache->params[3], 0.8f);
}

TEST(tonemap_manual, stored_values_are_clamped_before_any_table_sees_them)
{
    // stored holds mean, m, scale and offset in that order. The bounds are 0 to 1 for mean and 0
    // to 1000 for m and scale; offset may be negative. NaN becomes 0 in all four, and infinity
    // becomes the upper bound except for offset, where it becomes 0.
    const struct {
        float stored[4];
        float mean, m, scale, offset;
    } cases[] = {
        {{0.5f, 2000.0f, -3.0f, 0.1f}, 0.5f, 1000.0f, 0.0f, 0.1f},
        {{-1.0f, 0.5f, 2.0f, -0.2f}, 0.0f, 0.5f, 2.0f, -0.2f},
        {{NAN, NAN, NAN, NAN}, 0.0f, 0.0f, 0.0f, 0.0f},
        {{INFINITY, INFINITY, INFINITY, INFINITY}, 1.0f, 1000.0f, 1000.0f, 0.0f},
    };
    for (const auto& c : cases) {
        img_pipe::tonemap_factors f;
        f.intensity = 3.0f;
        img_pipe::manual_tonemapping_factors(f, c.stored);
        EXPECT_EQ(f.mean, c.mean);
        EXPECT_EQ(f.m, c.m);
        EXPECT_EQ(f.scale, c.scale);
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.intensity, 3.0f);
    }
}

// m = 1000 drives sigma to 0 below full scale, so V = 0/0 at sample 0 and
// V * 1000 far beyond the range elsewhere: both end inside the element.
TEST(tonemap_manual, extreme_factors_give_clamped_tables)
{
    auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
    const auto f = factors(1000.0f, 1000.0f, 0.0f);
    const uint16_t* lut16 = img_pipe::tonemap_lut_cache::get_lut_16bit(*cache, f);
    // NaN has to be turned into 0 before the conversion, because converting NaN to an integer is
    // undefined. For sample 1, sigma is (1 / 65535)^1000, which underflows to 0, so V is 1 and V *
    // 1000 clamps to 65535. At full scale sigma is 1, V is 0.5, and 500 clamps as well.
    EXPECT_EQ(lut16[0], 0);
    EXPECT_EQ(lut16[1], 65535);
    EXPECT_EQ(lut16[65535], 65535);
    const uint8_t* lut8 = img_pipe::tonemap_lut_cache::get_lut_8bit(*cache, f);
    EXPECT_EQ(lut8[0], 0);
    EXPECT_EQ(lut8[255], 255);
    const auto nan = factors(NAN, 1.0f, 0.0f);
    const uint8_t* lut2d = img_pipe::tonemap_lut_cache::get_lut_8bit_2d(*cache, nan);
    for (int32_t i = 0; i < 65536; i += 4097)
        EXPECT_LE(lut2d[i], 255);
}

TEST(tonemap_packed, decode_to_16_bit_scale)
{
    // Samples are moved to the top of 16 bits whatever their depth: 10-bit 0x3FF becomes 0x3FF <<
    // 6 = 0xFFC0, and 12-bit 0xFFF becomes 0xFFF << 4 = 0xFFF0. x is the pixel's position, which
    // in the packed kinds selects both the bytes and the bits used.
    const struct {
        int32_t kind;
        std::vector<uint8_t> bytes;
        int32_t x;
        uint16_t want;
    } cases[] = {
        {0, {0xFF, 0x03}, 0, 0xFFC0},
        {3, {0xFF, 0x0F}, 0, 0xFFF0},
        {1, {0xAB, 0xCD, 0xEF, 0x12, 0xE4}, 0, 0xAB00},
        {1, {0xAB, 0xCD, 0xEF, 0x12, 0xE4}, 1, 0xCD40},
        {1, {0xAB, 0xCD, 0xEF, 0x12, 0xE4}, 3, 0x12C0},
        {2, {0xFF, 0x03, 0x00, 0x00, 0x00}, 0, 0xFFC0},
        {2, {0x00, 0xFC, 0x0F, 0x00, 0x00}, 1, 0xFFC0},
        {2, {0x00, 0x00, 0xF0, 0x3F, 0x00}, 2, 0xFFC0},
        {2, {0x00, 0x00, 0x00, 0xC0, 0xFF}, 3, 0xFFC0},
        {4, {0xAB, 0xCD, 0x5E}, 0, 0xABE0},
        {4, {0xAB, 0xCD, 0x5E}, 1, 0xCD50},
        {5, {0xAB, 0x5E, 0xCD}, 0, 0xABE0},
        {5, {0xAB, 0x5E, 0xCD}, 1, 0xCD50},
        {6, {0xAB, 0xCD, 0xEF}, 0, 0xDAB0},
        {6, {0xAB, 0xCD, 0xEF}, 1, 0xEFC0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::decode_packed_sample(c.bytes.data(), c.kind, c.x), c.want) << c.kind << " x " << c.x;
}

TEST(tonemap_factors, images_without_statistics_give_all_zero)
{
    auto state = std::make_unique<img_pipe::tonemap_state>();
    std::vector<uint8_t> uniform(64 * 64, 100);
    std::vector<uint8_t> ramp(64 * 64);
    // The ramp has plenty of contrast, so the small and the unsupported images fail for their size
    // or format and not for being uniform.
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<uint8_t>(i * 7);
    const struct {
        const char* what;
        img::img_descriptor img;
    } cases[] = {
        {"uniform", image_of(fcc("Y800"), 64, 64, 64, uniform.data())},
        {"3 rows", image_of(fcc("Y800"), 64, 3, 64, ramp.data())},
        {"4 columns", image_of(fcc("Y800"), 4, 64, 4, ramp.data())},
        {"unsupported", image_of(fcc("BGR4"), 16, 64, 64, ramp.data())},
    };
    for (const auto& c : cases) {
        img_pipe::tonemap_factors f = factors(9.0f, 9.0f, 9.0f);
        img_pipe::calc_tonemapping_factors(f, c.img, *state, 0.0f, 0.5f);
        EXPECT_EQ(f.m, 0.0f) << c.what;
        EXPECT_EQ(f.scale, 0.0f) << c.what;
        EXPECT_EQ(f.offset, 0.0f) << c.what;
        // A frame without statistics must not feed the smoother, so that the next usable frame
        // still counts as the first and is taken unsmoothed.
        EXPECT_EQ(state->m_smoother.count, 0) << c.what;
    }
}

std::vector<uint16_t> y16_scene(uint16_t low, uint16_t high, uint16_t zero_at_grid_point)
{
    std::vector<uint16_t> px(64 * 64);
    for (int32_t y = 0; y < 64; ++y)
        for (int32_t x = 0; x < 64; ++x)
            px[static_cast<std::size_t>(y * 64 + x)] = ((x / 8 + y / 8) % 2) ? high : low;
    if (zero_at_grid_point)
        px[2 * 64 + 2] = px[2 * 64 + 3] = 0; // both samples of the first grid point
    return px;
}

TEST(tonemap_factors, a_zero_minimum_gives_the_lowest_exponent)
{
    auto px = y16_scene(1000, 50000, 1);
    const auto est = img_pipe::estimate_contrast_exponent(image_of(fcc("Y16 "), 64, 64, 128, px.data()));
    EXPECT_EQ(est.m, 0.3f);
    EXPECT_GT(est.mean, 0.0f);
}

TEST(tonemap_factors, first_frame_unsmoothed_second_smoothed)
{
    auto state = std::make_unique<img_pipe::tonemap_state>();
    auto first = y16_scene(1000, 50000, 0);
    auto second = y16_scene(200, 60000, 0);
    const img::img_descriptor a = image_of(fcc("Y16 "), 64, 64, 128, first.data());
    const img::img_descriptor b = image_of(fcc("Y16 "), 64, 64, 128, second.data());
    const float m1 = img_pipe::estimate_contrast_exponent(a).m;
    const float m2 = img_pipe::estimate_contrast_exponent(b).m;
    // These two checks guard the test itself: with m1 at the 0.3 floor or equal to m2, the
    // smoothing checks below could pass without proving anything.
    ASSERT_GT(m1, 0.3f);
    ASSERT_NE(m1, m2);

    img_pipe::tonemap_factors f;
    img_pipe::calc_tonemapping_factors(f, a, *state, 20.0f, 2.0f); // clamped to 8 and 1
    EXPECT_EQ(f.intensity, 8.0f);
    EXPECT_EQ(f.global_brightness, 1.0f);
    EXPECT_EQ(f.m, m1);
    const auto range = img_pipe::response_range(a, state->cache);
    // Scale and offset map v_min to 0 and v_max to 1: for a range of 0.2 to 0.7 they are 2 and
    // -0.4, so 0.2 * 2 - 0.4 = 0 and 0.7 * 2 - 0.4 = 1. The range can be recomputed here because
    // state->cache still holds the sigma of this frame.
    EXPECT_EQ(f.scale, 1.0f / (range.v_max - range.v_min));
    EXPECT_EQ(f.offset, range.v_min / (range.v_min - range.v_max));

    img_pipe::calc_tonemapping_factors(f, b, *state, 0.0f, 0.5f);
    EXPECT_EQ(f.m, std::fma(m2 - m1, 0.2f, m1));
    // sigma has to be built from the smoothed m, not from this frame's raw m2.
    EXPECT_EQ(state->cache.params[3], f.m);

    // After a reset the next frame starts the smoothers afresh.
    img_pipe::tonemap_state::reset(*state);
    img_pipe::calc_tonemapping_factors(f, b, *state, 0.0f, 0.5f);
    EXPECT_EQ(f.m, m2);
}

TEST(tonemap_factors, every_supported_layout_yields_statistics)
{
    std::vector<uint8_t> bytes(64 * 64 * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 37) ^ (i >> 5));
    // Float layouts get their own data in 0 to 0.999, since arbitrary bytes read as floats could
    // be NaN or far out of range.
    std::vector<float> floats(64 * 64);
    for (std::size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>((i * 37) % 1000) / 1000.0f;
    // Pitches follow the bits per sample for 64 pixels: 64 * 10 / 8 = 80 for packed 10-bit, 96 for
    // packed 12-bit, 128 for 16-bit storage and 256 for floats.
    const struct {
        const char* code;
        int32_t pitch;
        void* data;
    } cases[] = {{"RGGB", 64, bytes.data()},  {"GRBG", 64, bytes.data()},  {"RG16", 128, bytes.data()},
                 {"GB16", 128, bytes.data()}, {"Y800", 64, bytes.data()},  {"Y16 ", 128, bytes.data()},
                 {"RGf0", 256, floats.data()}, {"BAf0", 256, floats.data()}, {"Y10p", 80, bytes.data()},
                 {"RGAP", 80, bytes.data()},  {"BG12", 128, bytes.data()}, {"Y12p", 96, bytes.data()}};
    for (const auto& c : cases) {
        const img::img_descriptor img = image_of(fcc(c.code), 64, 64, c.pitch, c.data);
        const auto st = img_pipe::sample_luminance_stats(img);
        EXPECT_EQ(st.count, 8 * 8) << c.code;
        EXPECT_GE(st.min, 0.0f) << c.code;
        EXPECT_LE(st.max, 1.0f) << c.code;
        EXPECT_LT(st.min, st.max) << c.code;
        auto cache = std::make_unique<img_pipe::tonemap_lut_cache>();
        // response_range needs a built sigma. Fixed factors are enough, as i / (i + sigma) lies
        // between 0 and 1 for any positive sigma.
        img_pipe::tonemap_lut_cache::rebuild_sigma(*cache, 0.0f, 0.5f, 0.5f, 0.5f);
        const auto r = img_pipe::response_range(img, *cache);
        EXPECT_GE(r.v_min, 0.0f) << c.code;
        EXPECT_LE(r.v_max, 1.0f) << c.code;
    }
}

} // namespace
