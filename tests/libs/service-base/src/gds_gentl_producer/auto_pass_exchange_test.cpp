// The automatics' input taken from the camera's shared settings block (with
// hostile values held to what the integer fields can carry) and their
// results handed back through the block's hand-over fields.
#include "gds_gentl_producer/auto_pass_exchange.h"

#include <gtest/gtest.h>

#include "initial_property_block.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace {

using gds_producer::make_auto_pass_params;
using gds_producer::post_auto_results;
using gds_service::device_property_block;
using gds_service::device_property_fields;

// Exercises both directions of the exchange between the camera's property block and the
// automatics. make_auto_pass_params turns a block into the input for one frame and also changes
// the block, because it takes over a pending focus request. post_auto_results writes changed
// results into the block, from where take_result hands each out once. Each case therefore starts
// from a fresh initial_block.
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using gds_producer_test::initial_block;

// One row changes a few fields of a fresh block, runs the conversion and reads one number back.
// Reading as double lets integer and floating fields share the table; some rows pack two fields
// into one number.
struct input_case {
    std::string name;
    std::function<void(device_property_fields&)> set;
    std::function<double(const auto_alg::auto_pass_params&)> read;
    double expected;
};

TEST(auto_pass_exchange, block_fields_become_auto_pass_input)
{
    // Fields a row does not set keep their values from initial_block. The frame rate is one
    // million divided by the frame time in microseconds: 20000 gives 50. Without a usable frame
    // time it falls back to 33.333.
    const input_case cases[] = {
        {"upper_limit_from_frame_time_on_exposure_steps",
         [](auto& b) {
             b.exposure_auto_frame_period_us = 33333.0;
             // The limit is rounded down to whole exposure steps: 33333 holds 3333 steps of 10,
             // which gives 33330.
             b.exposure_time_increment = 10.0f;
         },
         [](auto& p) { return p.exposure_max; }, 33330},
        {"upper_limit_configured_when_not_automatic",
         [](auto& b) {
             // With the automatic limit off, the configured one counts instead of the frame time,
             // and its fraction is cut off: 20000.7 becomes 20000.
             b.exposure_auto_upper_limit_auto = 0;
             b.exposure_auto_upper_limit = 20000.7f;
         },
         [](auto& p) { return p.exposure_max; }, 20000},
        {"exposure_truncated_toward_zero", [](auto& b) { b.exposure_time = 1234.9f; },
         [](auto& p) { return p.exposure; }, 1234},
        {"frame_rate_from_frame_time", [](auto& b) { b.exposure_auto_frame_period_us = 20000.0; },
         [](auto& p) { return p.frame_rate; }, 50.0},
        {"frame_rate_default_without_frame_time", [](auto& b) { b.exposure_auto_frame_period_us = 0.0; },
         [](auto& p) { return p.frame_rate; }, 33.333},
        {"gain_switch_and_limits",
         [](auto& b) {
             // Any automatic mode other than off has to arrive as a plain 1. The 2 set here gives
             // 1 * 100 + 24 = 124; copied unchanged it would give 224.
             b.gain_auto = 2;
             b.gain_auto_upper_limit = 24.0f;
         },
         [](auto& p) { return p.gain_auto * 100.0 + p.gain_max; }, 124.0},
        {"colour_matrix_only_when_enabled", [](auto& b) { b.color_transformation_matrix[1] = 0.5f; },
         [](auto& p) { return p.color_matrix[1]; }, 0.0},
        {"colour_matrix_when_enabled",
         [](auto& b) {
             // The matrix is passed on only with this switch: the element 0.5 plus the enable flag
             // 1 gives 1.5, while the row above reads 0 for the same element.
             b.color_transformation_enable = 1;
             b.color_transformation_matrix[1] = 0.5f;
         },
         [](auto& p) { return p.color_matrix[1] + p.color_matrix_enable; }, 1.5},
        {"focus_limits_ignored_without_request", [](auto& b) { b.focus_upper_limit = 900; },
         [](auto& p) { return p.focus_max; }, 0},
        {"step_divisor_default_without_request", [](auto& b) { b.focus_step_divisor = 9; },
         [](auto& p) { return p.focus_step_divisor; }, 4},
        {"focus_region_right_edge",
         [](auto& b) {
             b.focus_auto_requested = 1;
             b.focus_region_valid = 1;
             // Stored as left, top, width and height, but handed on as edges: right is 100 + 200 =
             // 300 and bottom is 50 + 80 = 130.
             b.focus_region = {100, 50, 200, 80};
         },
         [](auto& p) { return p.focus_roi_right * 10000.0 + p.focus_roi_bottom; }, 300 * 10000.0 + 130},
        // Any process that opened the camera can write the block.
        {"nan_exposure_gives_zero", [](auto& b) { b.exposure_time = nan; }, [](auto& p) { return p.exposure; }, 0},
        {"nan_frame_time_gives_default_rate", [](auto& b) { b.exposure_auto_frame_period_us = nan; },
         [](auto& p) { return p.frame_rate; }, 33.333},
        {"nan_frame_time_upper_limit", [](auto& b) { b.exposure_auto_frame_period_us = nan; },
         [](auto& p) { return p.exposure_max; }, 0},
        {"nan_increment_keeps_frame_time",
         [](auto& b) { b.exposure_time_increment = nan; }, [](auto& p) { return p.exposure_max; }, 33333},
        {"huge_lower_limit_held", [](auto& b) { b.exposure_auto_lower_limit = -1e12f; },
         [](auto& p) { return p.exposure_min; }, i32_min},
        {"huge_upper_limit_held",
         [](auto& b) {
             // Needed so that the configured limit is used at all; 1e12 does not fit an int32 and
             // has to stop at the largest value.
             b.exposure_auto_upper_limit_auto = 0;
             b.exposure_auto_upper_limit = 1e12f;
         },
         [](auto& p) { return p.exposure_max; }, i32_max},
        {"huge_granularity_held", [](auto& b) { b.exposure_granularity = 0xFFFFFFFF; },
         [](auto& p) { return p.exposure_granularity; }, i32_max},
        {"huge_iris_held", [](auto& b) { b.iris = std::int64_t{1} << 40; }, [](auto& p) { return p.iris; },
         i32_max},
        {"huge_negative_iris_min_held", [](auto& b) { b.iris_min = -(std::int64_t{1} << 40); },
         [](auto& p) { return p.iris_min; }, i32_min},
        {"huge_focus_region_held",
         [](auto& b) {
             b.focus_auto_requested = 1;
             b.focus_region_valid = 1;
             // Left plus width would already overflow 64 bits here, so the sum has to be limited
             // as well, not only its conversion to 32 bits.
             b.focus_region = {std::numeric_limits<std::int64_t>::max(), 0, std::numeric_limits<std::int64_t>::max(),
                               10};
         },
         [](auto& p) { return p.focus_roi_right; }, i32_max},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new block for each row, since both the row and the conversion change it.
        auto block = initial_block();
        c.set(block);
        const auto params = make_auto_pass_params(block, 7, 1000);
        EXPECT_NEAR(c.read(params), c.expected, 1e-9);
        // Frame id and timestamp come from the arguments and must pass through whatever the block
        // holds.
        EXPECT_EQ(params.frame_id, 7U);
        EXPECT_EQ(params.timestamp, 1000U);
    }
}

TEST(auto_pass_exchange, focus_request_is_taken_over_by_the_first_frame)
{
    auto block = initial_block();
    // The limits, the divisor and the sweep hint count only together with this request; without it
    // the table above expects a limit of 0 and a divisor of 4.
    block.focus_auto_requested = 1;
    block.focus_lower_limit = 10;
    block.focus_upper_limit = 900;
    block.focus_step_divisor = 8;
    block.focus_sweep_hint = 1;

    const auto first = make_auto_pass_params(block, 1, 1);
    EXPECT_EQ(first.focus_start, 1);
    EXPECT_EQ(first.focus_min, 10);
    EXPECT_EQ(first.focus_max, 900);
    EXPECT_EQ(first.focus_step_divisor, 8);
    EXPECT_EQ(first.focus_coarse_scan, 1);
    // Taking the request over clears it and marks the run as in progress, so one request starts
    // one run.
    EXPECT_EQ(block.focus_auto_requested, 0U);
    EXPECT_EQ(block.focus_run_in_progress, 1U);

    const auto second = make_auto_pass_params(block, 2, 2);
    // The request was used up by the first frame, so the second must not start the sweep again.
    EXPECT_EQ(second.focus_start, 0);
}

TEST(auto_pass_exchange, nothing_changed_posts_nothing)
{
    auto block = initial_block();
    // A value-initialised result has all its changed flags at 0. The return value says whether
    // anything was posted.
    EXPECT_FALSE(post_auto_results(block, {}));
    EXPECT_FALSE(device_property_block::take_result(block.gain_result));
    EXPECT_FALSE(device_property_block::take_result(block.exposure_time_result));
    EXPECT_FALSE(device_property_block::take_result(block.iris_result));
    EXPECT_FALSE(device_property_block::take_result(block.focus_result));
    EXPECT_FALSE(device_property_block::take_result(block.balance_ratio_result[0]));
}

TEST(auto_pass_exchange, changed_values_are_posted_for_the_service_once)
{
    auto block = initial_block();
    auto_alg::auto_pass_result result;
    // Each value counts only with its own changed flag; white balance has one flag for all three
    // colours.
    result.gain_changed = 1;
    result.gain = 6.5f;
    result.exposure_changed = 1;
    result.exposure = 12000;
    result.iris_changed = 1;
    result.iris = 40;
    result.focus_changed = 1;
    result.focus = 321;
    result.focus_running = 1;
    result.wb_changed = 1;
    result.wb_red = 1.5f;
    result.wb_green = 1.0f;
    result.wb_blue = 2.25f;
    ASSERT_TRUE(post_auto_results(block, result));

    EXPECT_EQ(device_property_block::take_result(block.gain_result), 6.5f);
    // The automatics compute exposure as an integer, while the block hands it over as a float.
    EXPECT_EQ(device_property_block::take_result(block.exposure_time_result), 12000.0f);
    EXPECT_EQ(device_property_block::take_result(block.iris_result), 40);
    EXPECT_EQ(device_property_block::take_result(block.focus_result), 321);
    // Index 0 carries red and index 2 blue.
    EXPECT_EQ(device_property_block::take_result(block.balance_ratio_result[0]), 1.5f);
    EXPECT_EQ(device_property_block::take_result(block.balance_ratio_result[2]), 2.25f);
    // Focus still running, and no once-only balance asked for.
    EXPECT_EQ(block.focus_run_ended, 0U);
    EXPECT_EQ(block.balance_once_converged, 0U);
    // Taken once: the service finds nothing the second time.
    EXPECT_FALSE(device_property_block::take_result(block.gain_result));
}

TEST(auto_pass_exchange, ended_runs_are_marked)
{
    struct run_case {
        std::string name;
        std::uint32_t once_requested;
        std::uint8_t wb_running;
        std::uint32_t converged;
    };
    // A once-only balance has converged when it was requested and is no longer running. Without a
    // request the flag stays 0 even though nothing runs, as in the last row.
    const run_case cases[] = {
        {"once_ended", 1, 0, 1},
        {"once_still_running", 1, 1, 0},
        {"continuous_never_converges", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = initial_block();
        block.balance_white_auto_once = c.once_requested;
        auto_alg::auto_pass_result result;
        result.wb_changed = 1;
        result.wb_once_running = c.wb_running;
        result.focus_changed = 1;
        result.focus = 5;
        // Focus reports a change and is no longer running, so its run is marked as ended in each
        // row, whatever the white balance does.
        result.focus_running = 0;
        EXPECT_TRUE(post_auto_results(block, result));
        EXPECT_EQ(block.balance_once_converged, c.converged);
        EXPECT_EQ(block.focus_run_ended, 1U);
    }
}

} // namespace
