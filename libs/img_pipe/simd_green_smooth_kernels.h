// Green smoothing of raw Bayer images for the SSE level: every green sample
// away from the border becomes (4c + its four diagonal neighbours + 4) >> 3;
// red, blue and border samples are copied. Not a kernel-set slot: the Bayer
// steps ask this getter before the portable one.
#pragma once

#include "img_pipe/generic_filter_kernels.h"

namespace img_pipe {

namespace kernels_sse {

void bayer_green_smooth_8(const img::img_descriptor& dst, const img::img_descriptor& src);
void bayer_green_smooth_16(const img::img_descriptor& dst, const img::img_descriptor& src);

} // namespace kernels_sse

/// The kernel for an 8- or 16-bit Bayer source when both images have equal
/// sizes of at least 4 x 4, else null (the destination FOURCC is not read).
bayer_inplace_kernel sse_bayer_inplace_lookup(const image_key& dst, const image_key& src) noexcept;

} // namespace img_pipe
