// Portable luminance and raw filters: the combined 5x5 sharpen/denoise
// filter, the pixel-pattern fix of mono images, the in-place 2x2 smoothing
// and the green smoothing of Bayer mosaics.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"

namespace img_pipe {

namespace kernels_generic {

/// "Y800" and the Y plane of "YU8p" (fixed-point coefficients).
void sharpness_denoise_8(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
/// "Y16 " and the Y plane of "YUGp" (float coefficients).
void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
/// Slot 3: the kernel for equal FOURCC and size of a supported format, or null.
two_image_op get_sharpness_denoise_op(image_key dst, image_key src);

/// Slot 8, in place, whole image only: the statistics live in p->scratch,
/// which must hold pixelfix_scratch_size of the image.
void pixelfix(img::img_descriptor& img, const op_params* p);
/// Slot 9, in place, whole image only.
void smooth_2x2_y8(img::img_descriptor& img, const op_params* p);

void bayer_green_smooth_8(const img::img_descriptor& dst, const img::img_descriptor& src);
void bayer_green_smooth_16(const img::img_descriptor& dst, const img::img_descriptor& src);

} // namespace kernels_generic

using bayer_inplace_kernel = void (*)(const img::img_descriptor& dst, const img::img_descriptor& src);
/// The green smoothing kernel for the source's Bayer FOURCC when both images
/// have equal sizes of at least 4x4, else null.
bayer_inplace_kernel generic_bayer_inplace_lookup(const image_key& dst, const image_key& src) noexcept;

} // namespace img_pipe
