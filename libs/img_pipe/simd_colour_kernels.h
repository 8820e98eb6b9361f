// Mono and colour conversions of the SSE and AVX2 sets: grey to BGR, BGR to
// grey through a weighted luma, and 16-bit BGRA to 8-bit BGR or BGRA. The
// AVX2 set has the grey-from-colour members and grey to BGRA, with results
// identical to the SSE ones. Each kernel writes nothing for an image narrower than
// its block (its table rows never admit such images).
#pragma once

#include "img_pipe/img_descriptor.h"

namespace img_pipe {

namespace kernels_sse {

void bgr3_from_y800(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_y800(img::img_descriptor dst, img::img_descriptor src);
void rgb6_from_y800(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_y16(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_y16(img::img_descriptor dst, img::img_descriptor src);
void rgb6_from_y16(img::img_descriptor dst, img::img_descriptor src);
void y800_from_bgr3(img::img_descriptor dst, img::img_descriptor src);
void y800_from_bgr4(img::img_descriptor dst, img::img_descriptor src);
void y800_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_rgb6(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_sse

namespace kernels_avx2 {

/// At least 32 pixels wide.
void bgr4_from_y800(img::img_descriptor dst, img::img_descriptor src);
void y800_from_bgr3(img::img_descriptor dst, img::img_descriptor src);
void y800_from_bgr4(img::img_descriptor dst, img::img_descriptor src);
void y800_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_avx2

} // namespace img_pipe
