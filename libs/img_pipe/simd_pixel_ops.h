// The in-place pixel fix and 2x2 smoothing held directly in slots 8 and 9 of
// the SSE set (no getter: the step takes the first set whose slot is
// filled).
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_sse {

/// "Y800" and "Y16 " whose width and height are multiples of 4; p->scratch
/// must hold pixelfix_scratch_size of the image (else nothing happens).
/// Gains applied with rounding to nearest, ties to even, and saturation.
void pixelfix(img::img_descriptor& img, const op_params* p);
/// 8-bit samples: each but the last row and column becomes the mean of its
/// 2x2 square (nested byte averages over the vector columns, the exact
/// rounded mean over the tail); narrower than 32 the portable operation runs.
void smooth_2x2_y8(img::img_descriptor& img, const op_params* p);

} // namespace img_pipe::kernels_sse
