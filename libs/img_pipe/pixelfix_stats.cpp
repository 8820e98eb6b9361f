// Cell statistics and gain table of the pixel fix.
#include "img_pipe/pixelfix_stats.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace img_pipe {
namespace {

// Samples one cell of 2 columns x 4 rows out of each block of 4 columns x 8 rows, sorts the cells
// into eight bands by their sum, and derives for each cell position the factor that lifts its mean
// to that of the brightest position. The calls share one record and build on each other: reset,
// then an accumulate call, then finish. The level grid is filled by accumulate, the gains only by
// finish. Since finish replaces the sums with means, a new measurement has to start at reset.
constexpr uint32_t min_trusted_cells = 4096;

// The + 1 covers a partial last block: width 642 has blocks at x = 0 to 640, which is 161, and 642
// / 4 + 1 = 161.
int64_t grid_entries(int64_t width, int64_t height) noexcept
{
    return (width / 4 + 1) * (height / 8 + 1);
}

// level_shift brings the sum of eight samples to a level of 0 to 255, band_shift to a band of 0 to
// 7. An 8-bit cell with all samples at 100 has s = 800, so its level is 800 >> 3 = 100 and its
// band 800 >> 8 = 3.
template <typename Sample, int level_shift, int band_shift, uint64_t max_counted>
void accumulate(pixelfix_stats& stats, const img::img_descriptor& img) noexcept
{
    if (img.width < 1 || img.height < 1 || img.planes[0].data == nullptr || stats.grid == nullptr)
        return;
    // The grid was sized at reset; a larger image would write past it.
    if (img.width / 4 >= stats.grid_stride || img.height / 8 >= stats.grid_rows)
        return;
    const int64_t pitch = img.planes[0].pitch;
    for (int32_t y = 0; y < img.height; y += 8) {
        for (int32_t x = 0; x < img.width; x += 4) {
            uint64_t samples[8];
            uint64_t s = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 2; ++c) {
                    // Cells at the right or bottom edge of an image whose size is
                    // not a multiple of the cell read only samples inside it.
                    const int32_t row = std::min(y + r, img.height - 1);
                    const int32_t col = std::min(x + c, img.width - 1);
                    Sample v;
                    std::memcpy(&v, img.planes[0].data + row * pitch + int64_t{col} * sizeof(Sample), sizeof v);
                    samples[2 * r + c] = v;
                    s += v;
                }
            }
            stats.grid[(y / 8) * int64_t{stats.grid_stride} + x / 4] = static_cast<int32_t>(s >> level_shift);
            // The level is stored before this test, so a cell too bright for the means still has
            // its grid entry. For 8 bits the limit of 1919 is a mean just under 240.
            if (s > max_counted)
                continue;
            pixelfix_bin& bin = stats.bins[s >> band_shift];
            bin.count += 1;
            for (int p = 0; p < 8; ++p)
                bin.sums[p] += samples[p];
        }
    }
}

} // namespace

int64_t pixelfix_scratch_size(int32_t width, int32_t height) noexcept
{
    return static_cast<int64_t>(sizeof(pixelfix_stats)) + 4 * grid_entries(width, height);
}

void pixelfix_stats::reset(pixelfix_stats& stats, const image_key& key) noexcept
{
    std::memset(stats.bins, 0, sizeof stats.bins);
    stats.grid_stride = key.width / 4 + 1;
    // The record must sit at the start of a block of pixelfix_scratch_size bytes, because the grid
    // begins right behind it.
    stats.grid = reinterpret_cast<int32_t*>(&stats + 1);
    stats.grid_rows = key.height / 8 + 1;
}

void pixelfix_stats::accumulate_y16(pixelfix_stats& stats, const img::img_descriptor& img) noexcept
{
    accumulate<uint16_t, 11, 16, 0x77FFF>(stats, img);
}

void pixelfix_stats::accumulate_y8(pixelfix_stats& stats, const img::img_descriptor& img) noexcept
{
    accumulate<uint8_t, 3, 8, 1919>(stats, img);
}

void pixelfix_stats::finish(pixelfix_stats& stats) noexcept
{
    uint64_t n = 0;
    uint64_t totals[8]{};
    for (const pixelfix_bin& bin : stats.bins) {
        n += bin.count;
        for (int p = 0; p < 8; ++p)
            totals[p] += bin.sums[p];
    }
    // The totals above have to be taken first, since this loop turns sums into means. A band with
    // 4096 cells or fewer keeps its raw sums and is skipped below.
    for (int b = 0; b <= 6; ++b) {
        pixelfix_bin& bin = stats.bins[b];
        bin.valid = bin.count > min_trusted_cells;
        if (bin.valid)
            for (uint64_t& sum : bin.sums)
                sum /= bin.count;
    }
    // The end bands take the mean of all counted cells, so the interpolation has both ends. With
    // no counted cell, 255 at each position gives gains of 1.
    for (int b : {0, 7}) {
        for (int p = 0; p < 8; ++p)
            stats.bins[b].sums[p] = n > 0 ? totals[p] / n : 255;
        stats.bins[b].valid = 1;
    }

    float g[8][8]{};
    for (int b = 0; b < 8; ++b) {
        const pixelfix_bin& bin = stats.bins[b];
        if (!bin.valid)
            continue;
        // Means of 100 and 80 give gains of 1 and 1.25; a mean of 0 gives gain 0 instead of a
        // division by zero.
        const uint64_t ref = *std::max_element(std::begin(bin.sums), std::end(bin.sums));
        for (int p = 0; p < 8; ++p)
            g[b][p] = bin.sums[p] == 0 ? 0.0f : static_cast<float>(ref) / static_cast<float>(bin.sums[p]);
    }
    // Fills bands with too few cells from the nearest valid ones, weighted by closeness: band 3
    // between valid bands 2 and 5 takes 2/3 of band 2 and 1/3 of band 5. Filled bands stay
    // invalid, so they are not used as neighbours.
    for (int i = 1; i <= 6; ++i) {
        if (stats.bins[i].valid)
            continue;
        int lower = -1;
        for (int j = i - 1; j >= 1; --j)
            if (stats.bins[j].valid) {
                lower = j;
                break;
            }
        int upper = 8;
        for (int j = i + 1; j <= 6; ++j)
            if (stats.bins[j].valid) {
                upper = j;
                break;
            }
        const float* g_lower = lower == -1 ? g[0] : g[lower];
        const float* g_upper = upper == 8 ? g[7] : g[upper];
        const float span = static_cast<float>(upper - lower);
        const float w_lower = static_cast<float>(upper - i) / span;
        const float w_upper = static_cast<float>(i - lower) / span;
        for (int p = 0; p < 8; ++p)
            g[i][p] = w_lower * g_lower[p] + w_upper * g_upper[p];
    }
    // One band spans 32 levels: level 40 gives d = 1.25, so 3/4 of band 1 and 1/4 of band 2. From
    // level 224 on, e_next is clamped to 7 and the gain stays that of band 7.
    for (int level = 0; level < 256; ++level) {
        const float d = static_cast<float>(level) * 0.03125f;
        const int e = static_cast<int>(d);
        const float f = d - static_cast<float>(e);
        const int e_next = std::min(e + 1, 7);
        for (int p = 0; p < 8; ++p)
            stats.gains[level][p] = (1.0f - f) * g[e][p] + f * g[e_next][p];
    }
}

} // namespace img_pipe
