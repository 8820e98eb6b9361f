// Portable polarization kernels: the half-size products of 2x2 polarizer
// cells (packed intensities, AoLP/DoLP/intensity pixel-interleaved or
// planar, 8 and 16 bits), the visualization modes and the colour ADI
// assembly.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"

namespace img_pipe::kernels_generic {

/// Third lookup of the generic set: the kernel for a mosaic source and a
/// destination of half its size (sizes halved with truncation), or null.
table_kernel polarization_lookup(const image_key* dst, const image_key* src);

void pol_pack8(img::img_descriptor dst, img::img_descriptor src);
void pol_pack16(img::img_descriptor dst, img::img_descriptor src);
void pol_adi8(img::img_descriptor dst, img::img_descriptor src);         ///< "ADI1" through the tables
void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src);  ///< "ADp1" through the tables
void pol_adi16(img::img_descriptor dst, img::img_descriptor src);        ///< "ADI2"
void pol_adi16_planar(img::img_descriptor dst, img::img_descriptor src); ///< "ADp2"

/// Slot 10: visualization modes 2 and 3 of an 8-bit mosaic ("P180",
/// "P280") and mode 4 of an "ADI1" image; other modes and sources do
/// nothing.
params_op get_pol_visualization_op(image_key dst, image_key src);
/// Slot 11: assembly of "ADC1" / "ADC2" from an angle image A and two
/// colour images P and Q ("BGR4" resp. "RGB6").
adi_rgb_op get_pol_adi_rgb_op(image_key dst);

} // namespace img_pipe::kernels_generic
