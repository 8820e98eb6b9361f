// Phases of the 2x2 Bayer tile as the portable demosaic kernels number them:
// the two sites of a tile row differ in the lowest bit.
#pragma once

namespace img_pipe::kernels_generic {

/// The phase of the site one column over, in the same tile row. Internal to
/// each file, like a literal table, so that the kernels index it directly.
constexpr int partner_phase[4] = {1, 0, 3, 2};

} // namespace img_pipe::kernels_generic
