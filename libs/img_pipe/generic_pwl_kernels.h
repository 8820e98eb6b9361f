// Portable PWL kernels: plain decode of the three storage forms to float
// Bayer, decode with white balance, decode to 8-bit Bayer through the
// white-balance and level tables, and float to 8 bits with a level.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

/// Table kernel: "PWL1"/"PWL2"/"PWL3" into "RGf0" of the same size.
void pwl_to_float(img::img_descriptor dst, img::img_descriptor src) noexcept;

/// Parameterised lookups (equal sizes): "RGf0" resp. "RGGB" from any PWL
/// format, or null.
matrix_op pwl_to_float_param_lookup(const image_key* dst, const image_key* src);
matrix_op pwl_to_bayer8_param_lookup(const image_key* dst, const image_key* src);

/// Slot 12: a float Bayer, mono or raw image into its 8-bit counterpart of
/// the same size, or null.
params_op get_pwl_to_8bit_op(image_key dst, image_key src);

} // namespace img_pipe::kernels_generic
