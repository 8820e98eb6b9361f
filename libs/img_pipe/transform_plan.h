// What a planner decides for a format pair and image size: the composite
// step that does the work, the adjustment groups it honours (descriptive
// flags) and the scratch bytes it takes per call. Plans are made once per
// change of format or size and kept in the transform state.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include <cstdint>

namespace img_pipe {

class transform_state;

using transform_step = void (*)(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src, const transform_pipe_params& params,
                                transform_result& result);
using transform_step_inplace = void (*)(transform_state& state, img::img_descriptor& img,
                                        const transform_pipe_params& params, transform_result& result);

inline constexpr int plan_flag_count = 10;

struct transform_plan {
    transform_step step = nullptr;                 ///< conversion plans
    transform_step_inplace step_inplace = nullptr; ///< in-place plans
    uint8_t step_flags[plan_flag_count] = {};
    uint64_t scratch_size = 0;
    uint8_t valid = 0; ///< a planner made this plan
};

using conversion_planner = void (*)(transform_plan& out, const image_key& dst, const image_key& src);
using inplace_planner = void (*)(transform_plan& out, const image_key& img);

/// One row of the conversion table.
struct transform_plan_entry {
    uint32_t src_fourccs[7] = {}; ///< 0-terminated when fewer
    uint32_t dst_fourccs[3] = {};
    conversion_planner planner = nullptr;
    uint64_t list_flags = 0; ///< bit 0: leave the row out of the format lists
};

/// One row of the in-place table.
struct unary_plan_entry {
    uint32_t fourccs[7] = {};
    inplace_planner planner = nullptr;
};

} // namespace img_pipe
