// Edge-directed demosaic of 8-bit Bayer data into "BGR3" or "BGR4": green at
// red and blue sites along the smaller gradient, everything else bilinear,
// integer arithmetic; optionally the colour matrix in fixed point and green
// smoothing at flat green sites. Slot 2 of the generic set; runs on stripes.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

void demosaic_edge_bgr3(const img::img_descriptor& dst, const img::img_descriptor& src,
                        const transform_params& params);
void demosaic_edge_bgr4(const img::img_descriptor& dst, const img::img_descriptor& src,
                        const transform_params& params);

/// A colour-matrix entry in 6 fraction bits: -64 at or below -1, 255 at or
/// above 3.98 (the largest value the vector kernels' 8-bit headroom allows),
/// else trunc(x * 64) in single precision; 0 for a value that is not a number.
/// The vector sets convert their coefficients through this too.
int16_t edge_matrix_factor(float x) noexcept;

} // namespace img_pipe::kernels_generic
