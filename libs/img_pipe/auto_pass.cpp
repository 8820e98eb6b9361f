// The automatic functions' pass over one delivered frame.
#include "img_pipe/auto_pass.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/auto_whitebalance.h"
#include "img_pipe/profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace auto_alg {
namespace {

// Linear match against the mono codes. A hit sends the frame to measure_mono_brightness and past
// the white balance, which needs colour samples.
bool is_mono_format(uint32_t fourcc) noexcept
{
    for (const char* c : {"Y800", "Y10 ", "Y12 ", "Y16 ", "Y10p", "Y10P", "Y12p", "Y12P", "Y1DP", "MONf"})
        if (fourcc == gds_helper::make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

// The initialiser is positional, so its order must follow the declaration order of focus_params.
// Most neighbours are int32_t, and a swapped pair would still compile.
focus_params focus_params_of(const auto_pass_params& p) noexcept
{
    return {p.focus,    p.focus_start, p.focus_roi_left, p.focus_roi_top,         p.focus_roi_right,
            p.focus_roi_bottom, p.focus_min, p.focus_max, p.focus_full_range_time, p.focus_step_divisor,
            p.focus_coarse_scan};
}

// Leaves the result's focus fields at their defaults when the focus is not active. Otherwise the
// caller's position is kept unless focus_step proposes a new one.
void run_focus(auto_state& state, const img::img_descriptor& image, const auto_pass_params& params,
               auto_pass_result& result)
{
    const focus_params fp = focus_params_of(params);
    if (!focus_active(state.focus, fp))
        return;
    result.focus = params.focus;
    int32_t target = params.focus;
    if (focus_step(state.focus, params.timestamp, image, fp, target))
        result.focus = target;
    // Read after focus_step, because the step may have just ended the search. An ended search
    // reports a change even at an unmoved position, so the caller learns that it is over.
    const bool running = focus_running(state.focus);
    result.focus_running = running ? 1 : 0;
    result.focus_changed = (!running || result.focus != params.focus) ? 1 : 0;
}

void control_brightness(auto_state& state, const auto_pass_params& params, const brightness_params& measured,
                        auto_pass_result& result) noexcept
{
    const int32_t reference = apply_highlight_reduction(state, params, measured.bright_share);
    const float target = static_cast<float>(reference) * (1.0f / 255.0f);
    // An automatic PWM iris is kept out of the common law, which sees iris_auto as 0, and gets its
    // own controller step below. That step needs the gain and exposure the law has just chosen.
    const bool pwm = params.iris_pwm != 0 && params.iris_auto != 0;
    const gain_block gain{params.gain_auto, params.gain_min, params.gain_max, params.gain,
                          params.gain_db_per_doubling};
    const exposure_block exposure{params.exposure_auto, params.exposure_min, params.exposure_max, params.exposure,
                                  params.exposure_granularity};
    const iris_block iris{static_cast<uint8_t>(pwm ? 0 : params.iris_auto), params.iris_min, params.iris_max,
                          params.iris};
    law_output out = exposure_gain_iris_step(gain, exposure, iris, measured.mean, target);
    if (pwm) {
        // Scales the mean to 0..255 and divides out the automatic gain and exposure, leaving a
        // brightness for the iris to act on. With mean 0.5, gain 6 at 6 dB per doubling,
        // exposure_min 100 and exposure 200: 127.5, then 63.75, then 31.875.
        float v = 255.0f * measured.mean;
        if (params.gain_auto != 0)
            v = v / std::exp2(out.gain / params.gain_db_per_doubling);
        if (params.exposure_auto != 0)
            v = static_cast<float>(params.exposure_min) * (v / static_cast<float>(out.exposure));
        const iris_block pwm_iris{1, params.iris_min, params.iris_max, params.iris};
        out.iris = pwm_iris_step(params.exposure_reference, pwm_iris, params.frame_rate, state.iris_controller, v);
    }
    result.exposure = out.exposure;
    result.exposure_changed = out.exposure != params.exposure ? 1 : 0;
    result.gain = out.gain;
    result.gain_changed = out.gain != params.gain ? 1 : 0;
    result.iris = out.iris;
    result.iris_changed = out.iris != params.iris ? 1 : 0;
}

} // namespace

// The caller owns the returned state and must give it back through destroy_auto_state.
auto_state* create_auto_state(const auto_state_create_params& params)
{
    auto state = std::make_unique<auto_state>();
    state->min_frame_gap = params.min_frame_gap;
    state->frame_gap_limit = params.frame_gap_limit;
    state->min_time_gap = params.min_time_gap;
    return state.release();
}

void destroy_auto_state(auto_state* state) noexcept
{
    delete state;
}

// With the default gaps and frame 10 worked last, frame 11 is refused, frame 12 passes if more
// than 100000 ns have gone by, and frame 16 passes whatever the time, as its gap of 6 exceeds 5.
bool frame_gate(auto_state& s, uint64_t frame_id, uint64_t t) noexcept
{
    const int64_t n = static_cast<int64_t>(frame_id);
    // A repeated id, the first frame, and an id or time that runs backwards pass at once. Ruling
    // out t < last_time here also keeps the unsigned subtraction below from wrapping.
    bool work = n == s.last_frame_id || s.last_time == 0 || t < s.last_time || n < s.last_frame_id;
    if (!work) {
        const int64_t gap = n - s.last_frame_id;
        work = gap >= s.min_frame_gap && (t - s.last_time > s.min_time_gap || gap > s.frame_gap_limit);
    }
    // Only passing frames are recorded, so gaps count from the last worked frame and not from the
    // last one seen.
    if (work) {
        s.last_time = t;
        s.last_frame_id = n;
    }
    return work;
}

// Works in two stages: highlight_work drifts a little on each call, and highlight_factor follows
// only once the two are more than 8 apart, which keeps the target from jittering. A factor of 128
// means the plain reference.
int32_t apply_highlight_reduction(auto_state& state, const auto_pass_params& p, float s) noexcept
{
    const int32_t r0 = p.exposure_reference;
    if (s < 0.0f || p.highlight_reduction == 0 || (p.exposure_auto == 0 && p.gain_auto == 0 && p.iris_auto == 0)) {
        state.highlight_factor = r0;
        return r0;
    }
    int32_t w = state.highlight_work;
    // Bright shares above 0.15 lower the value by 2 to 8, shares below 0.01 raise it by 2 to 5
    // while it is under the reference, and shares between leave it alone. At a share of 0.2 the
    // step is 4: from 128 the work value goes 124, 120, 116, and only at 116 does the factor move.
    if (s > 0.15f)
        w -= s < 0.2875f ? static_cast<int32_t>(40.0f * s - 3.5f) : 8;
    else if (w < r0 && s < 0.01f)
        w += static_cast<int32_t>(400.0f * s + 2.0f);
    w = std::clamp(w, 0, 255);
    state.highlight_work = w;
    if (std::abs(state.highlight_factor - w) <= 8)
        w = state.highlight_factor;
    state.highlight_factor = w;
    // The product is formed in 64 bits so that a large reference cannot overflow it. Factor 116
    // with reference 128 gives 116.
    return static_cast<int32_t>(int64_t{w} * r0 / 128);
}

void exec_auto_whitebalance_steps_on_pixels(const sample_set& samples, const auto_pass_params& p,
                                            auto_pass_result& result) noexcept
{
    img_pipe::profiler_scope scope("exec_auto_whitebalance_steps_on_pixels");
    const float current[3] = {p.wb_red, p.wb_green, p.wb_blue};
    const wb_step_result step = samples.kind == sample_set::kind_float ? wb_step_float(samples, current)
                                : p.wb_in_software != 0              ? wb_step_software(samples, current)
                                                                     : wb_step_camera(samples, current);
    result.wb_red = step.red;
    result.wb_green = step.green;
    result.wb_blue = step.blue;
    // Stays 1 while a requested once-only balance has not converged, and is 0 when none was
    // requested.
    result.wb_once_running = p.wb_once != 0 ? (step.converged != 0 ? 0 : 1) : 0;
    // The same rule for float samples: a once-only balance must report a
    // change on the frame it converges, or the producer never ends it.
    const bool gains_differ = step.red != p.wb_red || step.green != p.wb_green || step.blue != p.wb_blue;
    result.wb_changed = (gains_differ || result.wb_once_running != p.wb_once) ? 1 : 0;
}

auto_pass_result auto_pass(auto_state& state, const img::img_descriptor& image, const auto_pass_params& params)
{
    auto_pass_result result;
    // Runs ahead of the gate, so a focus search sees every frame passed in, including those the
    // gate refuses for the other functions.
    run_focus(state, image, params, result);
    if (!frame_gate(state, params.frame_id, params.timestamp))
        return result;
    const bool brightness_auto = params.exposure_auto != 0 || params.gain_auto != 0 || params.iris_auto != 0;
    const bool wb_auto = params.wb_continuous != 0 || params.wb_once != 0;
    if (!brightness_auto && !wb_auto)
        return result;

    img_pipe::profiler_scope scope("auto_alg::auto_pass running auto-stuff");
    const img::img_descriptor frame = image;
    brightness_params measured;
    if (is_mono_format(frame.fourcc)) {
        if (!brightness_auto)
            return result;
        const mono_brightness m = measure_mono_brightness(frame);
        measured = {m.mean, m.bright_share};
    } else {
        if (!is_sampleable_format(frame.fourcc))
            return result;
        if (!auto_sample_by_img(frame, state.samples))
            return result;
        // Applied before the balance step, so the gains are worked out from matrix-corrected
        // colours.
        if (params.color_matrix_enable != 0) {
            color_matrix_params matrix;
            std::copy(std::begin(params.color_matrix), std::end(params.color_matrix), matrix.m);
            matrix.enable = 1;
            apply_software_clrmtx_to_sampling_data(state.samples, matrix);
        }
        if (wb_auto) {
            exec_auto_whitebalance_steps_on_pixels(state.samples, params, result);
        } else {
            // Carries the current gains through, because the software gain step below reads them
            // from the result even when no balance ran.
            result.wb_red = params.wb_red;
            result.wb_green = params.wb_green;
            result.wb_blue = params.wb_blue;
        }
        if (!brightness_auto)
            return result;
        // Gains applied in software are not yet in the sampled pixels, so they are put on the
        // samples before the brightness is taken.
        if (params.wb_in_software != 0) {
            const float gains[3] = {result.wb_red, result.wb_green, result.wb_blue};
            apply_software_wb_to_sampling_data(state.samples, gains);
        }
        measured = calc_resulting_brightness_params(state.samples);
    }
    // The negated comparison also catches NaN, which a plain test for a negative mean would let
    // through to the control law.
    if (!(measured.mean >= 0.0f))
        return result;
    control_brightness(state, params, measured, result);
    return result;
}

} // namespace auto_alg
