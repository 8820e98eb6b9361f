// 8-bit HSV to "BGR4" for the SSE set: the portable kernel's 15-bit integer
// six-sector conversion, 8 pixels a block, the row's remainder through an
// 8-pixel scratch block on the stack.
#pragma once

#include "img_pipe/img_descriptor.h"

namespace img_pipe::kernels_sse {

/// "HSV3" (H, S, V) and "HSV4" (H, S, V, unused) to "BGR4" (B, G, R, 255).
void bgr4_from_hsv3(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_hsv4(img::img_descriptor dst, img::img_descriptor src);

} // namespace img_pipe::kernels_sse
