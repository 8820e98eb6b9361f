// Local tone mapping of raw Bayer images in place for the SSE and AVX2 sets:
// each sample is compressed by x / (x + L), L looked up by the brightness of
// its 2x2 Bayer neighbourhood, then scaled and offset. Each kernel lives in
// a file compiled for its instruction set.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe {

namespace kernels_sse {

/// 16-bit Bayer ("BG16", "GB16", "BA16", "RG16") and float Bayer ("BGf0",
/// "GBf0", "BAf0", "RGf0"), at least 16 x 2. A line buffer (p->scratch)
/// smaller than unpack_line_buffer_size leaves the image untouched.
void tonemap_bayer16(img::img_descriptor& img, const op_params* p);
void tonemap_bayer_float(img::img_descriptor& img, const op_params* p);
image_op get_tonemap_kernel(image_key img) noexcept;

} // namespace kernels_sse

namespace kernels_avx2 {

/// 16-bit Bayer only, at least 16 x 2.
void tonemap_bayer16(img::img_descriptor& img, const op_params* p);
image_op get_tonemap_kernel(image_key img) noexcept;

} // namespace kernels_avx2

} // namespace img_pipe
