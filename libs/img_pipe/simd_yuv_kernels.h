// The planar full-resolution YUV to BGR kernels of the SSE and AVX2 sets:
// 8-bit "YU8p" to "BGR4"/"BGR3" and 16-bit "YUGp" to "RGB6"/"BGR4"/"BGR3".
// Each set's kernels live in a file compiled for that instruction set and
// are reached only through the set's kernel tables, which the selection
// hands out only on processors that run them.
#pragma once

#include "img_pipe/img_descriptor.h"

namespace img_pipe {

namespace kernels_sse {

/// Block widths: every kernel needs an image at least this wide and writes
/// nothing otherwise (its table rows never admit narrower images).
inline constexpr int32_t yuv_block_width = 16;

void bgr4_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void rgb6_from_yugp(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_yugp(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yugp(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_sse

namespace kernels_avx2 {

/// "BGR4" from "YU8p" works in blocks of 32; the others need 16 (the
/// 8-pixel "YUGp" blocks share the 16-pixel minimum of their table).
inline constexpr int32_t yu8p_bgr4_block_width = 32;
inline constexpr int32_t yuv_block_width = 16;

void bgr4_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void rgb6_from_yugp(img::img_descriptor dst, img::img_descriptor src);
void bgr4_from_yugp(img::img_descriptor dst, img::img_descriptor src);
void bgr3_from_yugp(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_avx2

} // namespace img_pipe
