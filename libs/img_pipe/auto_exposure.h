// Automatic exposure, gain and iris: the brightness of the frame's samples,
// the highlight reduction of the target, the stepped law that proposes at
// most one change per frame (gain down first; darker: iris then exposure;
// brighter: exposure, iris, then gain) and the PI controller of a PWM iris.
#pragma once

#include "img_pipe/auto_sample.h"

#include <cstdint>

namespace auto_alg {

struct pi_controller {
    float kp = 0.4f;
    float ki = 2.0f;
    float integral_limit = 4000.0f;
    float integral = 0.0f;
};

struct brightness_params {
    float mean = -1.0f;         ///< 0..1; -1 without samples
    float bright_share = -1.0f; ///< share of samples at 240 of 255 or more
};

struct gain_block {
    uint8_t automatic = 0;
    float min = 0.0f;
    float max = 0.0f;
    float value = 0.0f;
    float db_per_doubling = 6.0f;
};

struct exposure_block {
    uint8_t automatic = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t value = 0;
    int32_t granularity = 1;
};

struct iris_block {
    uint8_t automatic = 0;
    int32_t min = 0;
    int32_t max = 0;
    int32_t value = 0;
};

struct law_output {
    int32_t exposure = 0;
    float gain = 0.0f;
    int32_t iris = 0;
};

brightness_params calc_resulting_brightness_params(const sample_set& samples) noexcept;

/// The stepped law: the working values clamped into their limits, with at
/// most one of them replaced by a proposal.
law_output exposure_gain_iris_step(const gain_block& gain, const exposure_block& exposure, const iris_block& iris,
                                   float brightness, float target) noexcept;

float pi_controller_step(pi_controller& controller, float error, float rate) noexcept;
/// The iris for a PWM iris from the brightness the frame would have at the
/// minimum exposure and 0 dB.
int32_t pwm_iris_step(int32_t reference, const iris_block& iris, double frame_rate, pi_controller& controller,
                      float normalised_brightness) noexcept;

/// Float to int32 by truncation, saturating at the int32 range; a value that
/// is not a number gives fallback.
int32_t saturating_trunc(double v, int32_t fallback) noexcept;

} // namespace auto_alg
