// The pipeline's per-frame settings taken from a camera's shared settings
// block and the device's transform settings, refreshed in place before every
// conversion so that a change the service made applies to the next frame.
#pragma once

#include "gds_service/device_property_block.h"
#include "img_pipe/transform_params.h"

#include <cstdint>

namespace gds_producer {

/// The device's own transform settings (its DataStreamTransform* features).
struct transform_device_settings {
    std::uint32_t max_concurrency = 0;
    /// 0 automatic, 1 minimal, 2 SSE, 3 AVX2; anything else counts as automatic.
    std::uint32_t optimization_level = 0;
    bool profiler_overlay = false;
    bool profiler_log = false;
};

/// The kernel-set mask for an optimisation level; 0 lets the pipeline detect the CPU.
std::uint32_t cpu_level_mask_for(std::uint32_t optimization_level) noexcept;

/// Overwrites every field the producer controls; the rest of `params` stays.
void fill_transform_params(gds_service::device_property_fields& settings, const transform_device_settings& device,
                           img_pipe::transform_pipe_params& params) noexcept;

} // namespace gds_producer
