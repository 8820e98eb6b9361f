// Portable kernels between the 8-bit and 16-bit colour formats, between
// colour and mono, from HSV to colour, and from colour back to Bayer mosaics
// in every depth and packing (re-mosaic). Plane 0 only; each row through its
// own image's pitch.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

void bgrx_from_rgb6(img::img_descriptor dst, img::img_descriptor src);    ///< "BGR3"/"BGR4" <- "RGB6"
void colour_from_y800(img::img_descriptor dst, img::img_descriptor src);  ///< "BGR3"/"BGR4"/"RGB6" <- "Y800"
void colour_from_y16(img::img_descriptor dst, img::img_descriptor src);   ///< "BGR3"/"BGR4"/"RGB6" <- "Y16 "
void bgr4_from_hsv(img::img_descriptor dst, img::img_descriptor src);     ///< "BGR4" <- "HSV3"/"HSV4"
void y800_from_colour(img::img_descriptor dst, img::img_descriptor src);  ///< "Y800" <- "BGR3"/"BGR4"/"RGB6"
void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src);     ///< "Y16 " <- "RGB6"
/// 8-bit Bayer from "BGR3"/"BGR4"; 16-bit, unpacked and packed 10/12-bit
/// Bayer from "RGB6" (the destination FOURCC picks pattern and layout).
void remosaic(img::img_descriptor dst, img::img_descriptor src);

} // namespace img_pipe::kernels_generic
