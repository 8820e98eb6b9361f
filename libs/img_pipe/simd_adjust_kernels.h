// The in-place adjustments of the SSE set (white balance of raw Bayer data,
// brightness/contrast of luma, saturation/hue of planar chroma) and the
// float-to-8-bit conversion of linearized piecewise-linear sensor data of
// both vector sets. Each kernel lives in a file compiled for its instruction
// set and is reached only through its set's getters.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe {

namespace kernels_sse {

/// Rows of at least 16 samples (the getters decline narrower images and the
/// kernels leave them untouched).
void whitebalance_bayer8(img::img_descriptor& img, const op_params* p);
void whitebalance_bayer16(img::img_descriptor& img, const op_params* p);
void brightness_contrast_8(img::img_descriptor& img, const op_params* p);
void brightness_contrast_16(img::img_descriptor& img, const op_params* p);
void saturation_hue_yu8p(img::img_descriptor& img, const op_params* p);
void saturation_hue_yugp(img::img_descriptor& img, const op_params* p);
image_op get_whitebalance_kernel(image_key img) noexcept;
image_op get_brightness_contrast_kernel(image_key img) noexcept;
image_op get_saturation_hue_kernel(image_key img) noexcept;

/// out = rne(min(255 * 10^(g / 20) * v, 255)), g = p->pwl_level in dB; rows
/// of at least 16 samples.
void pwl_float_to_8bit(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p);
params_op get_pwl_to_8bit_kernel(image_key dst, image_key src) noexcept;

} // namespace kernels_sse

namespace kernels_avx2 {

/// As the SSE kernel, rows of at least 32 samples.
void pwl_float_to_8bit(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p);
params_op get_pwl_to_8bit_kernel(image_key dst, image_key src) noexcept;

} // namespace kernels_avx2

/// The gain factor of the float-to-8-bit conversion, 255 * 10^(g / 20), in
/// single precision as both vector sets form it.
float pwl_output_factor(float level_db) noexcept;

} // namespace img_pipe
