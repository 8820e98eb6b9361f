// Auto-pass input from the settings block and results into its hand-over fields.
#include "gds_gentl_producer/auto_pass_exchange.h"

#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/settings_block_field.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace gds_producer {

namespace {

using property_block = gds_service::device_property_block;
using i32_limits = std::numeric_limits<std::int32_t>;


/// Truncation toward zero that is defined for every input.
std::int32_t to_i32(double value) noexcept
{
    // Every range comparison with NaN is false, so without this test NaN would reach the cast
    // below, which is undefined for it.
    if (std::isnan(value))
        return 0;
    // Both 32-bit limits are exact as doubles, so the cast at the end only sees values it can
    // hold: 3e9 gives 2147483647, -2.7 gives -2.
    if (value >= static_cast<double>(i32_limits::max()))
        return i32_limits::max();
    if (value <= static_cast<double>(i32_limits::min()))
        return i32_limits::min();
    return static_cast<std::int32_t>(value);
}

std::int32_t to_i32(std::int64_t value) noexcept
{
    // Clamped in 64 bits before narrowing, so 5000000000 becomes 2147483647 instead of wrapping to
    // an unrelated number.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, i32_limits::min(), i32_limits::max()));
}

std::int32_t to_i32(std::uint32_t value) noexcept
{
    // An unsigned value can only be too large, so one bound is enough; 4000000000 would otherwise
    // turn negative.
    return static_cast<std::int32_t>(std::min<std::uint32_t>(value, i32_limits::max()));
}

/// Start plus extent, both already within 32 bits, so the sum fits 64.
std::int32_t region_end(std::int64_t start, std::int64_t extent) noexcept
{
    // Start and extent are each clamped first, then their sum: 2147483600 plus 100 is 2147483700
    // and comes out as 2147483647.
    return to_i32(std::int64_t{to_i32(start)} + std::int64_t{to_i32(extent)});
}

/// The exposure ceiling: the frame time when the service asks for it, held
/// to the camera's exposure steps, else the configured limit.
std::int32_t exposure_upper_limit(gds_service::device_property_fields& s) noexcept
{
    const double frame_time = field(s.exposure_auto_frame_period_us);
    // A frame time of 0 means no period is known, so the configured limit applies even when the
    // automatic ceiling is switched on.
    if (field(s.exposure_auto_upper_limit_auto) == 0 || frame_time == 0.0)
        return to_i32(static_cast<double>(field(s.exposure_auto_upper_limit)));
    float value = static_cast<float>(frame_time);
    const float increment = field(s.exposure_time_increment);
    // The remainder is cut off so the ceiling lies on an exposure step: 33333 with an increment of
    // 20 leaves 13 and gives 33320. An increment of 0 would make fmod return NaN, which to_i32
    // turns into a ceiling of 0.
    if (std::isfinite(increment) && increment > 0.0f)
        value -= std::fmod(value, increment);
    return to_i32(static_cast<double>(value));
}

} // namespace

auto_alg::auto_pass_params make_auto_pass_params(gds_service::device_property_fields& s, std::uint64_t block_id,
                                                 std::uint64_t time_ns) noexcept
{
    // Fields set only under a condition below, such as the colour matrix and the focus region,
    // otherwise keep what this initialization gave them.
    auto_alg::auto_pass_params p{};
    p.frame_id = block_id;
    p.timestamp = time_ns;

    // The block may hold any nonzero number for "on"; flags are folded to exactly 0 or 1 here and
    // below.
    p.gain_auto = field(s.gain_auto) != 0 ? 1 : 0;
    p.gain_min = field(s.gain_auto_lower_limit);
    p.gain_max = field(s.gain_auto_upper_limit);
    p.gain = field(s.gain);
    p.gain_db_per_doubling = 6.0f;

    p.exposure_auto = field(s.exposure_auto) != 0 ? 1 : 0;
    p.exposure_min = to_i32(static_cast<double>(field(s.exposure_auto_lower_limit)));
    p.exposure_max = exposure_upper_limit(s);
    p.exposure = to_i32(static_cast<double>(field(s.exposure_time)));
    p.exposure_granularity = to_i32(field(s.exposure_granularity));
    p.exposure_reference = field(s.exposure_auto_reference);

    p.iris_auto = field(s.iris_auto) != 0 ? 1 : 0;
    p.iris_min = to_i32(field(s.iris_min));
    p.iris_max = to_i32(field(s.iris_max));
    p.iris = to_i32(field(s.iris));
    p.iris_pwm = field(s.has_pwm_iris) != 0 ? 1 : 0;

    // A period that is not a positive number gives no usable rate.
    const double frame_time = field(s.exposure_auto_frame_period_us);
    // The period is in microseconds, so 40000 gives 25 frames per second. Zero, negative, NaN and
    // infinite periods take the fixed rate, which also avoids the division by zero.
    p.frame_rate = std::isfinite(frame_time) && frame_time > 0.0 ? 1000000.0 / frame_time : 33.333;

    p.wb_in_software = field(s.software_white_balance) != 0 ? 1 : 0;
    p.wb_red = field(s.balance_ratio[0]);
    p.wb_green = field(s.balance_ratio[1]);
    p.wb_blue = field(s.balance_ratio[2]);
    p.wb_continuous = field(s.balance_white_auto_continuous) != 0 ? 1 : 0;
    p.wb_once = field(s.balance_white_auto_once) != 0 ? 1 : 0;

    if (field(s.color_transformation_enable) != 0) {
        for (std::size_t i = 0; i < 9; ++i)
            p.color_matrix[i] = field(s.color_transformation_matrix[i]);
        p.color_matrix_enable = 1;
    }

    p.focus = to_i32(field(s.focus));
    // Read once, so the whole focus part below follows one decision even if another process
    // changes the field meanwhile.
    const bool focus_request = field(s.focus_auto_requested) != 0;
    if (focus_request) {
        p.focus_start = 1;
        // Without a valid region the run still starts, with the region fields left as initialized.
        if (field(s.focus_region_valid) != 0) {
            const std::int64_t left = field(s.focus_region[0]);
            const std::int64_t top = field(s.focus_region[1]);
            p.focus_roi_left = to_i32(left);
            p.focus_roi_top = to_i32(top);
            // The block stores offset and extent while the pass takes edges: left 100 with width
            // 200 gives right 300.
            p.focus_roi_right = region_end(left, field(s.focus_region[2]));
            p.focus_roi_bottom = region_end(top, field(s.focus_region[3]));
        }
        p.focus_min = to_i32(field(s.focus_lower_limit));
        p.focus_max = to_i32(field(s.focus_upper_limit));
        p.focus_step_divisor = to_i32(field(s.focus_step_divisor));
        p.focus_coarse_scan = field(s.focus_sweep_hint) != 0 ? 1 : 0;
        // Left set, the request would start the run again on the next frame.
        producer_device_base::store_field(s.focus_auto_requested, 0U);
        producer_device_base::store_field(s.focus_run_in_progress, 1U);
    }
    p.focus_full_range_time = 500;

    p.highlight_reduction = field(s.exposure_auto_highlight_reduction) != 0 ? 1 : 0;
    return p;
}

bool post_auto_results(gds_service::device_property_fields& s, const auto_alg::auto_pass_result& result) noexcept
{
    // Only changed values are posted, so a result posted earlier and not yet taken is not
    // overwritten by an unchanged one.
    if (result.gain_changed != 0)
        property_block::post_result(s.gain_result, result.gain);
    if (result.exposure_changed != 0)
        property_block::post_result(s.exposure_time_result, static_cast<float>(result.exposure));
    if (result.iris_changed != 0)
        property_block::post_result(s.iris_result, std::int64_t{result.iris});
    if (result.focus_changed != 0) {
        property_block::post_result(s.focus_result, std::int64_t{result.focus});
        // The end of a run is noticed only in a result that also reports a focus change. The final
        // position is posted before the flag that marks the run as ended.
        if (result.focus_running == 0)
            producer_device_base::store_field(s.focus_run_ended, 1U);
    }
    if (result.wb_changed != 0) {
        property_block::post_result(s.balance_ratio_result[0], result.wb_red);
        property_block::post_result(s.balance_ratio_result[1], result.wb_green);
        property_block::post_result(s.balance_ratio_result[2], result.wb_blue);
        // The flag is raised only if a once-only run is still requested in the block, so
        // continuous white balance never reports convergence here.
        if (field(s.balance_white_auto_once) != 0 && result.wb_once_running == 0)
            producer_device_base::store_field(s.balance_once_converged, 1U);
    }
    return result.gain_changed != 0 || result.exposure_changed != 0 || result.iris_changed != 0 ||
           result.focus_changed != 0 || result.wb_changed != 0;
}

} // namespace gds_producer
