// Colour to 8-bit Bayer for the vector sets: each destination pixel takes
// the one component its Bayer site has, sampled from "BGR3"/"BGR4" (SSE) or
// computed from "YU8p" with the 8-bit colour equation (SSE and AVX2).
#pragma once

#include "img_pipe/img_descriptor.h"

namespace img_pipe {

namespace kernels_sse {

/// Destination "BA81", "GBRG", "GRBG" or "RGGB", at least 16 wide, even width.
void bayer8_from_bgr3(img::img_descriptor dst, img::img_descriptor src);
void bayer8_from_bgr4(img::img_descriptor dst, img::img_descriptor src);
void bayer8_from_yu8p(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_sse

namespace kernels_avx2 {

/// As the SSE kernel, at least 32 wide.
void bayer8_from_yu8p(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_avx2

} // namespace img_pipe
