// Bayer demosaic with the colour adjustment folded in: every output sample
// is a weighted sum of six 5x5-neighbourhood features of its source sample
// plus an offset, with weights per output channel and Bayer phase from the
// colour-adjust matrix. Slot 1 of the generic set; runs on stripes.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

/// 8-bit Bayer into "BGR4", "BGR3" or "YU8p".
void demosaic_matrix_by8(const img::img_descriptor& dst, const img::img_descriptor& src,
                         const transform_params& params);
/// 16-bit Bayer into "Y16 ", "BGR4", "RGB6" or "YUGp".
void demosaic_matrix_by16(const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_params& params);
/// 8-bit Bayer into "I420", chroma the rounded mean of each 2x2 block.
void demosaic_matrix_by8_to_i420(const img::img_descriptor& dst, const img::img_descriptor& src,
                                 const transform_params& params);

} // namespace img_pipe::kernels_generic
