// Settings block and device settings into the pipeline's per-frame record.
#include "gds_gentl_producer/transform_params_fill.h"

#include "gds_gentl_producer/producer_device_base.h"
#include "gds_gentl_producer/settings_block_field.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace gds_producer {

namespace {

// The block is shared with the service and the camera's other clients, so a
// setting is held to the range its feature allows before the pipeline uses
// it; a float that is not a number is the setting's neutral value.
float within_range(float value, float lowest, float highest, float neutral) noexcept
{
    return std::isnan(value) ? neutral : std::clamp(value, lowest, highest);
}

std::int32_t within_range(std::int32_t value, std::int32_t lowest, std::int32_t highest) noexcept
{
    return std::clamp(value, lowest, highest);
}

} // namespace

std::uint32_t cpu_level_mask_for(std::uint32_t optimization_level) noexcept
{
    switch (optimization_level) {
    case 1:
        return 1;
    case 2:
        return 15;
    case 3:
        return 127;
    default:
        return 0;
    }
}

void fill_transform_params(gds_service::device_property_fields& s, const transform_device_settings& device,
                           img_pipe::transform_pipe_params& params) noexcept
{
    params.cpu_level_mask = cpu_level_mask_for(device.optimization_level);
    params.max_concurrency = device.max_concurrency;

    params.contrast = within_range(field(s.contrast), -64, 255);
    params.sharpness = within_range(field(s.sharpness), 0, 14);
    params.denoise = within_range(field(s.denoise), 0, 25);
    params.gamma = within_range(field(s.gamma), 0.01f, 4.0f, 1.0f);
    params.saturation = 0.01f * within_range(field(s.saturation), 0.0f, 400.0f, 100.0f);
    params.hue = within_range(field(s.hue), -180.0f, 180.0f, 0.0f) * 0.0055555557f;

    params.color_matrix_enable = field(s.color_transformation_enable);
    for (std::size_t i = 0; i < 9; ++i)
        params.color_matrix[i] =
            within_range(field(s.color_transformation_matrix[i]), -1.0f, 3.0f, i % 4 == 0 ? 1.0f : 0.0f);

    params.tonemap_enable = field(s.tone_mapping_enable);
    params.tonemap_auto = field(s.tone_mapping_auto);
    params.tonemap_intensity = within_range(field(s.tone_mapping_intensity), -8.0f, 8.0f, 1.0f);
    params.tonemap_global_brightness = within_range(field(s.tone_mapping_global_brightness), 0.0f, 1.0f, 0.0f);
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, s.tone_mapping_internal_state + 4 * i, sizeof bits);
        params.tonemap_internal_state[i] = std::bit_cast<float>(bits);
    }

    // Copied every frame, the switch included: white balance turned off in
    // the service must stop being applied, not stay on for the stream's life.
    params.wb_enable = field(s.software_white_balance) != 0 ? 1 : 0;
    params.wb_gains[0] = field(s.balance_ratio[0]);
    params.wb_gains[1] = field(s.balance_ratio[1]);
    params.wb_gains[2] = field(s.balance_ratio[2]);
    params.wb_gains[3] = field(s.balance_ratio[1]);

    params.polarization_mode = static_cast<std::int32_t>(field(s.polarization_visualization_mode));
}

} // namespace gds_producer
