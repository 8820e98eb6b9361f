// The software automatics' side of the shared settings block: the auto
// pass's input built from the modes, limits and current values the service
// keeps there, and the pass's results posted back into the hand-over fields
// for the service to write to the camera.
#pragma once

#include "gds_service/device_property_block.h"
#include "img_pipe/auto_pass.h"

#include <cstdint>

namespace gds_producer {

/// The auto pass's input for one frame. A pending focus request is taken
/// over here: the request is cleared and the run marked as running. Every
/// value from the block is checked before it becomes an integer (the block
/// is writable by any process that opened the camera): a float that is not
/// a number gives 0, and values beyond the 32-bit range are held at its ends.
auto_alg::auto_pass_params make_auto_pass_params(gds_service::device_property_fields& settings, std::uint64_t block_id,
                                                 std::uint64_t time_ns) noexcept;

/// Posts every changed value with an atomic exchange (gain, exposure, iris,
/// focus, white balance, in that order) and marks ended focus and
/// once-only white-balance runs. True when any value changed.
bool post_auto_results(gds_service::device_property_fields& settings, const auto_alg::auto_pass_result& result) noexcept;

} // namespace gds_producer
