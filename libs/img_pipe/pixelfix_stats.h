// Statistics behind the pixel fix: for sensors with a fixed pattern in cells
// of 2 columns x 4 rows, the mean of every cell position per brightness band,
// turned into a gain per position for 256 brightness levels. The record lives
// in scratch memory the step hands to the operation, followed by the level
// grid; it is rebuilt for every image on one thread.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

struct pixelfix_bin {
    uint64_t sums[8];
    uint32_t count;
    uint8_t valid;
};

struct pixelfix_stats {
    pixelfix_bin bins[8];
    float gains[256][8];
    int32_t grid_stride; ///< entries per grid row: width/4 + 1
    int32_t grid_rows;   ///< grid rows the memory behind the record holds: height/8 + 1
    int32_t* grid;       ///< one level per block of 4 columns x 8 rows, behind the record

    /// Clears the bins and points the grid at the memory behind the record,
    /// sized for key's width and height.
    static void reset(pixelfix_stats& stats, const image_key& key) noexcept;
    /// Measures a "Y16 " or "Y800" image; nothing for an empty image, and
    /// nothing for an image larger than the key the record was reset for.
    static void accumulate_y16(pixelfix_stats& stats, const img::img_descriptor& img) noexcept;
    static void accumulate_y8(pixelfix_stats& stats, const img::img_descriptor& img) noexcept;
    /// Turns the band means into gains[level][position].
    static void finish(pixelfix_stats& stats) noexcept;
};

// The planners reserve this record's size in their scratch formulas.
static_assert(sizeof(pixelfix_stats) == 8784);

/// Scratch bytes for an image: the record plus the grid of
/// (width/4 + 1) x (height/8 + 1) levels.
int64_t pixelfix_scratch_size(int32_t width, int32_t height) noexcept;

} // namespace img_pipe
