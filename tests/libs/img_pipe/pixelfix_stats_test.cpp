// Pixel-fix statistics: cell levels and bands, the trusted-band rule, the
// interpolation of untrusted bands and the expansion to 256 levels.
#include "img_pipe/pixelfix_stats.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using img_pipe_test::fcc;

struct stats_memory {
    explicit stats_memory(int32_t w, int32_t h)
        : bytes(static_cast<std::size_t>(img_pipe::pixelfix_scratch_size(w, h)) / 8 + 1),
          stats(*reinterpret_cast<img_pipe::pixelfix_stats*>(bytes.data()))
    {
        img_pipe::pixelfix_stats::reset(stats, {fcc("Y800"), w, h, w * h});
    }
    std::vector<uint64_t> bytes; // 8-byte aligned backing store
    img_pipe::pixelfix_stats& stats;
};

TEST(pixelfix_stats, scratch_size_is_record_plus_grid)
{
    EXPECT_EQ(img_pipe::pixelfix_scratch_size(640, 480), 161 * 61 * 4 + 8784);
    EXPECT_EQ(img_pipe::pixelfix_scratch_size(8, 8), 3 * 2 * 4 + 8784);
}

TEST(pixelfix_stats, sixteen_bit_levels_at_the_counting_limit)
{
    const struct {
        uint16_t sample;
        int32_t level;
        bool counted;
    } cases[] = {{61440, 240, false}, {61439, 239, true}, {0, 0, true}};
    for (const auto& c : cases) {
        stats_memory m(4, 8);
        std::vector<uint16_t> pixels(4 * 8, c.sample);
        img::img_descriptor img = img::make_img_descriptor(fcc("Y16 "), 4, 8, 64,
                                                           reinterpret_cast<uint8_t*>(pixels.data()));
        img_pipe::pixelfix_stats::accumulate_y16(m.stats, img);
        EXPECT_EQ(m.stats.grid[0], c.level) << c.sample;
        uint32_t counted = 0;
        for (const auto& bin : m.stats.bins)
            counted += bin.count;
        EXPECT_EQ(counted, c.counted ? 1u : 0u) << c.sample;
    }
}

TEST(pixelfix_stats, grid_rows_have_width_over_4_plus_1_entries)
{
    stats_memory m(8, 8);
    EXPECT_EQ(m.stats.grid_stride, 3);
    m.stats.grid[2] = -7; // not a block: stays
    std::vector<uint8_t> pixels(64, 10);
    img_pipe::pixelfix_stats::accumulate_y8(m.stats, img::make_img_descriptor(fcc("Y800"), 8, 8, 64, pixels.data()));
    EXPECT_EQ(m.stats.grid[0], 10);
    EXPECT_EQ(m.stats.grid[1], 10);
    EXPECT_EQ(m.stats.grid[2], -7);
}

TEST(pixelfix_stats, an_image_larger_than_the_reset_key_is_not_measured)
{
    stats_memory m(8, 8);
    std::vector<uint8_t> pixels(64 * 64, 10);
    m.stats.grid[0] = -1;
    img_pipe::pixelfix_stats::accumulate_y8(m.stats,
                                            img::make_img_descriptor(fcc("Y800"), 64, 64, 64 * 64, pixels.data()));
    EXPECT_EQ(m.stats.grid[0], -1);
}

// Sets the bins directly: the band means are what finish works from.
void set_band(img_pipe::pixelfix_stats& s, int band, uint32_t count, const uint64_t (&means)[8])
{
    s.bins[band].count = count;
    for (int p = 0; p < 8; ++p)
        s.bins[band].sums[p] = means[p] * count;
}

TEST(pixelfix_stats, untrusted_bands_interpolate_between_anchors)
{
    stats_memory m(4, 8);
    // Only band 3 is trusted; its position 1 is half as bright.
    set_band(m.stats, 3, 5000, {100, 50, 100, 100, 100, 100, 100, 100});
    img_pipe::pixelfix_stats::finish(m.stats);
    // Whole-image means (bands 0 and 7) carry the same pattern: gain 2 at 1.
    EXPECT_FLOAT_EQ(m.stats.gains[0][1], 2.0f);
    EXPECT_FLOAT_EQ(m.stats.gains[0][0], 1.0f);
    EXPECT_FLOAT_EQ(m.stats.gains[96][1], 2.0f);
    EXPECT_TRUE(m.stats.bins[3].valid);
    EXPECT_FALSE(m.stats.bins[2].valid);
}

TEST(pixelfix_stats, interpolation_weights_and_level_expansion)
{
    stats_memory m(4, 8);
    // Trusted band 3 with gain 3 at position 0, and a trusted flat band 5
    // that dominates the whole-image means of bands 0 and 7.
    set_band(m.stats, 3, 4097, {100, 300, 300, 300, 300, 300, 300, 300});
    set_band(m.stats, 5, 4000000, {300, 300, 300, 300, 300, 300, 300, 300});
    img_pipe::pixelfix_stats::finish(m.stats);
    const float g0 = m.stats.gains[0][0]; // band 0: whole-image means
    const float g3 = 3.0f;
    // Band 1 lies halfway between band 0 (placed at -1) and band 3.
    EXPECT_FLOAT_EQ(m.stats.gains[32][0], 0.5f * g0 + 0.5f * g3);
    // Band 2: weights 0.25 and 0.75.
    EXPECT_FLOAT_EQ(m.stats.gains[64][0], 0.25f * g0 + 0.75f * g3);
    EXPECT_FLOAT_EQ(m.stats.gains[96][0], g3);
    // Level 40 = 1.25 bands: 0.75 of band 1 and 0.25 of band 2.
    EXPECT_FLOAT_EQ(m.stats.gains[40][0], 0.75f * m.stats.gains[32][0] + 0.25f * m.stats.gains[64][0]);
    // Levels 224 and up use band 7 alone.
    EXPECT_FLOAT_EQ(m.stats.gains[255][0], m.stats.gains[224][0]);
}

TEST(pixelfix_stats, flat_or_saturated_images_give_unit_gains)
{
    {
        stats_memory m(64, 512);
        std::vector<uint8_t> pixels(64 * 512, 80);
        img_pipe::pixelfix_stats::accumulate_y8(
            m.stats, img::make_img_descriptor(fcc("Y800"), 64, 512, 64 * 512, pixels.data()));
        img_pipe::pixelfix_stats::finish(m.stats);
        for (int level : {0, 40, 80, 255})
            for (int p = 0; p < 8; ++p)
                EXPECT_FLOAT_EQ(m.stats.gains[level][p], 1.0f);
    }
    {
        stats_memory m(8, 8);
        std::vector<uint8_t> pixels(64, 250); // every cell at level 240 or above
        img_pipe::pixelfix_stats::accumulate_y8(m.stats, img::make_img_descriptor(fcc("Y800"), 8, 8, 64, pixels.data()));
        img_pipe::pixelfix_stats::finish(m.stats);
        EXPECT_EQ(m.stats.bins[0].sums[0], 255u);
        EXPECT_FLOAT_EQ(m.stats.gains[128][3], 1.0f);
    }
}

} // namespace
