// The pipeline settings a frame is converted with, taken from the camera's
// shared settings block and the device's transform features.
#include "gds_gentl_producer/transform_params_fill.h"

#include <gtest/gtest.h>

#include "initial_property_block.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

namespace {

using gds_producer::fill_transform_params;
using gds_producer::transform_device_settings;
using gds_service::device_property_fields;
using img_pipe::transform_pipe_params;

using gds_producer_test::initial_block;

struct block_case {
    std::string name;
    std::function<void(device_property_fields&)> set;
    std::function<float(const transform_pipe_params&)> read;
    float expected;
};

TEST(transform_params_fill, block_fields_become_pipeline_settings)
{
    const block_case cases[] = {
        {"saturation_percent_to_factor", [](auto& b) { b.saturation = 150.0f; },
         [](auto& p) { return p.saturation; }, 1.5f},
        {"hue_degrees_to_half_turns", [](auto& b) { b.hue = -90.0f; }, [](auto& p) { return p.hue; }, -0.5f},
        {"contrast", [](auto& b) { b.contrast = -17; }, [](auto& p) { return float(p.contrast); }, -17.0f},
        {"sharpness", [](auto& b) { b.sharpness = 5; }, [](auto& p) { return float(p.sharpness); }, 5.0f},
        {"denoise", [](auto& b) { b.denoise = 3; }, [](auto& p) { return float(p.denoise); }, 3.0f},
        {"gamma", [](auto& b) { b.gamma = 2.2f; }, [](auto& p) { return p.gamma; }, 2.2f},
        {"polarization_mode", [](auto& b) { b.polarization_visualization_mode = 4; },
         [](auto& p) { return float(p.polarization_mode); }, 4.0f},
        {"colour_matrix_switch", [](auto& b) { b.color_transformation_enable = 1; },
         [](auto& p) { return float(p.color_matrix_enable); }, 1.0f},
        {"colour_matrix_row_by_row", [](auto& b) { b.color_transformation_matrix[5] = 0.25f; },
         [](auto& p) { return p.color_matrix[5]; }, 0.25f},
        {"tone_mapping_switch", [](auto& b) { b.tone_mapping_enable = 1; },
         [](auto& p) { return float(p.tonemap_enable); }, 1.0f},
        {"tone_mapping_auto_off", [](auto& b) { b.tone_mapping_auto = 0; },
         [](auto& p) { return float(p.tonemap_auto); }, 0.0f},
        {"tone_mapping_intensity", [](auto& b) { b.tone_mapping_intensity = 0.75f; },
         [](auto& p) { return p.tonemap_intensity; }, 0.75f},
        {"tone_mapping_brightness", [](auto& b) { b.tone_mapping_global_brightness = 0.5f; },
         [](auto& p) { return p.tonemap_global_brightness; }, 0.5f},
        {"tone_mapping_state_from_bytes",
         [](auto& b) {
             const float value = 3.5f;
             std::memcpy(b.tone_mapping_internal_state + 8, &value, sizeof value);
         },
         [](auto& p) { return p.tonemap_internal_state[2]; }, 3.5f},
        {"second_green_gain_is_green", [](auto& b) { b.balance_ratio = {1.5f, 1.25f, 2.0f}; },
         [](auto& p) { return p.wb_gains[3]; }, 1.25f},
        // Any bytes can reach the shared block: each setting is held to its feature's range.
        {"contrast_above_its_range", [](auto& b) { b.contrast = 100000; },
         [](auto& p) { return float(p.contrast); }, 255.0f},
        {"sharpness_above_its_range", [](auto& b) { b.sharpness = 0x7fffffff; },
         [](auto& p) { return float(p.sharpness); }, 14.0f},
        {"denoise_below_its_range", [](auto& b) { b.denoise = -5; }, [](auto& p) { return float(p.denoise); }, 0.0f},
        {"gamma_not_a_number", [](auto& b) { b.gamma = std::nanf(""); }, [](auto& p) { return p.gamma; }, 1.0f},
        {"gamma_zero", [](auto& b) { b.gamma = 0.0f; }, [](auto& p) { return p.gamma; }, 0.01f},
        {"saturation_infinite", [](auto& b) { b.saturation = HUGE_VALF; },
         [](auto& p) { return p.saturation; }, 4.0f},
        {"matrix_diagonal_not_a_number", [](auto& b) { b.color_transformation_matrix[4] = std::nanf(""); },
         [](auto& p) { return p.color_matrix[4]; }, 1.0f},
        {"tone_mapping_brightness_above_one", [](auto& b) { b.tone_mapping_global_brightness = 7.0f; },
         [](auto& p) { return p.tonemap_global_brightness; }, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = initial_block();
        c.set(block);
        transform_pipe_params params;
        fill_transform_params(block, {}, params);
        EXPECT_FLOAT_EQ(c.read(params), c.expected);
    }
}

TEST(transform_params_fill, initial_block_gives_neutral_settings)
{
    auto block = initial_block();
    transform_pipe_params params;
    fill_transform_params(block, {}, params);
    EXPECT_FLOAT_EQ(params.saturation, 1.0f);
    EXPECT_FLOAT_EQ(params.gamma, 1.0f);
    EXPECT_EQ(params.wb_enable, 0);
    EXPECT_EQ(params.copy_if_no_plan, 1);
    EXPECT_FALSE(img_pipe::needs_color_processing(params));
}

TEST(transform_params_fill, optimization_level_selects_kernel_mask)
{
    struct level_case {
        std::uint32_t level;
        std::uint32_t mask;
    };
    const level_case cases[] = {{0, 0}, {1, 1}, {2, 15}, {3, 127}, {4, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        auto block = initial_block();
        transform_pipe_params params;
        fill_transform_params(block, transform_device_settings{6, c.level, false, false}, params);
        EXPECT_EQ(params.cpu_level_mask, c.mask);
        EXPECT_EQ(params.max_concurrency, 6U);
    }
}

// The same parameter record is refreshed every frame for the stream's life:
// a switch turned off in the service must reach it.
TEST(transform_params_fill, white_balance_follows_its_switch_back_off)
{
    auto block = initial_block();
    transform_pipe_params params;
    block.software_white_balance = 1;
    block.balance_ratio = {2.0f, 1.0f, 3.0f};
    fill_transform_params(block, {}, params);
    EXPECT_EQ(params.wb_enable, 1);
    EXPECT_FLOAT_EQ(params.wb_gains[0], 2.0f);
    EXPECT_FLOAT_EQ(params.wb_gains[2], 3.0f);

    block.software_white_balance = 0;
    block.balance_ratio = {1.0f, 1.0f, 1.0f};
    fill_transform_params(block, {}, params);
    EXPECT_EQ(params.wb_enable, 0);
    EXPECT_FLOAT_EQ(params.wb_gains[0], 1.0f);
    EXPECT_FLOAT_EQ(params.wb_gains[2], 1.0f);
}

} // namespace
