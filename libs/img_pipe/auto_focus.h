// The once-only automatic focus: a contrast measure on a region of the
// image, the choice of that region (a requested one, or the sharpest
// 128x128 cell near the centre) and a search over several frames that
// proposes one focus position per step, waits for the lens to settle and
// narrows a bracket around the sharpest position.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace auto_alg {

struct focus_params {
    int32_t focus = 0;
    uint8_t focus_start = 0;
    int32_t roi_left = 0;
    int32_t roi_top = 0;
    int32_t roi_right = 0; ///< exclusive
    int32_t roi_bottom = 0; ///< exclusive
    int32_t focus_min = 0;
    int32_t focus_max = 0;
    int32_t full_range_time = 500;
    int32_t step_divisor = 4;
    uint8_t coarse_scan = 0;
};

struct focus_state {
    enum : int32_t { idle = 0, entering = 1, first_measurement = 2, coarse = 3, coarse_returning = 4, bracket = 5 };

    int32_t region_x = 0;
    int32_t region_y = 0;
    int32_t region_width = 0;
    int32_t region_height = 0;
    int32_t evaluations = 0;
    int32_t position = 0;
    int32_t lower = 0;
    int32_t upper = 0;
    int32_t best_sharpness = 0;
    int32_t best_position = 0;
    int32_t coarse_step = 0;
    int32_t phase = idle;
    int32_t roi_left = 0;
    int32_t roi_top = 0;
    int32_t roi_right = 0;
    int32_t roi_bottom = 0;
    int32_t image_width = 0;
    int32_t image_height = 0;
    int32_t range_min = 0;
    int32_t range_max = 0;
    int32_t full_range_time = 0;
    int32_t min_wait = 300;
    int32_t step_divisor = 4;
    uint8_t coarse_scan = 0;
    uint64_t wait_until = 0;
    int32_t wait_frames = 0;
};

struct focus_region {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t sharpness = 0;
    int32_t score = 0;
};

/// Contrast of the region: the largest jumps between neighbouring 8x4 and
/// 4x8 blocks along a few rows and columns. 0 for a region outside the
/// image or too small to measure.
int32_t focus_sharpness(const img::img_descriptor& image, int32_t x, int32_t y, int32_t width,
                        int32_t height) noexcept;

/// The requested region when it is at least 64x64 inside the image, else
/// (clearing the state's request) the best-scoring 128x128 cell.
focus_region focus_select_region(focus_state& state, const img::img_descriptor& image);

bool focus_running(const focus_state& state) noexcept;
bool focus_active(const focus_state& state, const focus_params& params) noexcept;

/// One step of the search; true when target holds a new focus position.
bool focus_step(focus_state& state, uint64_t timestamp, const img::img_descriptor& image,
                const focus_params& params, int32_t& target);

} // namespace auto_alg
