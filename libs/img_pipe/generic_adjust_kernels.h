// Portable in-place adjustments: white balance of raw Bayer data (8-bit,
// 16-bit, float), brightness and contrast of luminance, saturation and hue
// of planar YUV chroma. Operations of slots 5, 6 and 7 of the generic set.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

void whitebalance_bayer8(img::img_descriptor& img, const op_params* p);
void whitebalance_bayer16(img::img_descriptor& img, const op_params* p);
void whitebalance_bayerf(img::img_descriptor& img, const op_params* p);
void brightness_contrast_8(img::img_descriptor& img, const op_params* p);
void brightness_contrast_16(img::img_descriptor& img, const op_params* p);
void saturation_hue_yu8p(img::img_descriptor& img, const op_params* p);
void saturation_hue_yugp(img::img_descriptor& img, const op_params* p);

image_op get_whitebalance_op(image_key img);
image_op get_brightness_contrast_op(image_key img);
image_op get_saturation_hue_op(image_key img);

/// Gain factor with 6 fraction bits: 0 for a negative gain or one that is
/// not a number, 255 above 3.984375, else trunc(gain * 64).
int32_t whitebalance_factor(float gain) noexcept;

} // namespace img_pipe::kernels_generic
