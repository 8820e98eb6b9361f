// Portable kernels between the YUV formats (4:2:2 and 4:1:1 packed, 4:2:0
// planar, 4:4:4 planar in 8 and 16 bits) and from YUV to colour, mono and
// Bayer. Integer YUV to colour works in units of 1/64; every chroma average
// rounds down; there is no chroma interpolation.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

void bayer_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void i420_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void bgrx_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void y800_from_yu8p(img::img_descriptor dst, img::img_descriptor src);
void yu8p_from_packed(img::img_descriptor dst, img::img_descriptor src);  ///< from "YUY2", "Y411", "Y412"
void packed_from_yu8p(img::img_descriptor dst, img::img_descriptor src);  ///< into "YUY2", "Y411", "Y412"
void i420_from_packed(img::img_descriptor dst, img::img_descriptor src);  ///< from "YUY2", "Y411", "Y412"
void bgrx_from_packed(img::img_descriptor dst, img::img_descriptor src);  ///< from "YUY2", "UYVY", "Y411", "Y412"
void y800_from_packed(img::img_descriptor dst, img::img_descriptor src);  ///< from "YUY2", "UYVY", "Y411", "Y412"
void bgrx_from_i420(img::img_descriptor dst, img::img_descriptor src);
void i420_from_y800(img::img_descriptor dst, img::img_descriptor src);
void y800_from_i420(img::img_descriptor dst, img::img_descriptor src);
void colour_from_yugp(img::img_descriptor dst, img::img_descriptor src); ///< into "RGB6", "BGR4", "BGR3"

} // namespace img_pipe::kernels_generic
