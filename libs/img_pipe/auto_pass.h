// The software automatic functions of a data stream: the per-stream state,
// the per-frame parameters and result, and the pass that samples one
// delivered frame and turns it into new exposure, gain, iris, white-balance
// and focus values. A state is used by one thread at a time (the thread
// that transforms the stream's frames); it is created and destroyed with
// the stream's transform context.
#pragma once

#include "img_pipe/auto_exposure.h"
#include "img_pipe/auto_focus.h"
#include "img_pipe/auto_sample.h"
#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace auto_alg {

struct auto_state_create_params {
    uint32_t min_frame_gap = 2;
    uint32_t frame_gap_limit = 5;
    uint32_t min_time_gap = 100000; ///< nanoseconds
};

struct auto_state {
    pi_controller iris_controller;
    int64_t min_frame_gap = 2;
    int64_t frame_gap_limit = 5;
    uint64_t min_time_gap = 100000;
    int64_t last_frame_id = 0;
    uint64_t last_time = 0; ///< 0 = no frame worked yet
    int32_t highlight_factor = 128;
    int32_t highlight_work = 128;
    focus_state focus;
    sample_set samples;
};

struct auto_pass_params {
    uint64_t frame_id = 0;
    uint64_t timestamp = 0; ///< monotonic, nanoseconds

    uint8_t gain_auto = 0;
    float gain_min = 0.0f;
    float gain_max = 0.0f;
    float gain = 0.0f;
    float gain_db_per_doubling = 6.0f;

    uint8_t exposure_auto = 0;
    int32_t exposure_min = 0;
    int32_t exposure_max = 0;
    int32_t exposure = 0;
    int32_t exposure_granularity = 1;
    int32_t exposure_reference = 128;

    uint8_t iris_auto = 0;
    int32_t iris_min = 0;
    int32_t iris_max = 0;
    int32_t iris = 0;
    uint8_t iris_pwm = 0;
    double frame_rate = 33.333;

    uint8_t wb_in_software = 0;
    float wb_red = 1.0f;
    float wb_green = 1.0f;
    float wb_blue = 1.0f;
    uint8_t wb_continuous = 0;
    uint8_t wb_once = 0;

    float color_matrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    uint8_t color_matrix_enable = 0;

    int32_t focus = 0;
    uint8_t focus_start = 0;
    int32_t focus_roi_left = 0;
    int32_t focus_roi_top = 0;
    int32_t focus_roi_right = 0;
    int32_t focus_roi_bottom = 0;
    int32_t focus_min = 0;
    int32_t focus_max = 0;
    int32_t focus_full_range_time = 500;
    int32_t focus_step_divisor = 4;
    uint8_t focus_coarse_scan = 0;

    uint8_t highlight_reduction = 0;
};

struct auto_pass_result {
    uint8_t exposure_changed = 0;
    int32_t exposure = 0;
    uint8_t gain_changed = 0;
    float gain = 0.0f;
    uint8_t iris_changed = 0;
    int32_t iris = 0;
    uint8_t wb_changed = 0;
    float wb_red = 1.0f;
    float wb_green = 1.0f;
    float wb_blue = 1.0f;
    uint8_t wb_once_running = 0;
    uint8_t focus_changed = 0;
    int32_t focus = 0;
    uint8_t focus_running = 0;
};

auto_state* create_auto_state(const auto_state_create_params& params);
void destroy_auto_state(auto_state* state) noexcept;

auto_pass_result auto_pass(auto_state& state, const img::img_descriptor& image, const auto_pass_params& params);

/// The reference brightness (0..255) used on this frame.
int32_t apply_highlight_reduction(auto_state& state, const auto_pass_params& params, float bright_share) noexcept;

/// One white-balance step on the state's samples into the result.
void exec_auto_whitebalance_steps_on_pixels(const sample_set& samples, const auto_pass_params& params,
                                            auto_pass_result& result) noexcept;

/// True when the frame passes the gate; records it as the last worked one.
bool frame_gate(auto_state& state, uint64_t frame_id, uint64_t timestamp) noexcept;

} // namespace auto_alg
