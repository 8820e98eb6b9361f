// Vector polarization kernels: the AVX2 repacking of 2x2 polarizer cells
// into half-size pixels (0, 45, 90, 135 degrees) and its 8-bit
// angle/degree/intensity kernels, the SSE packing and angle/degree/intensity
// kernels, and their lookups.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"

namespace img_pipe {

namespace kernels_sse {

void pol_pack8(img::img_descriptor dst, img::img_descriptor src);
void pol_pack16(img::img_descriptor dst, img::img_descriptor src);
void pol_adi8(img::img_descriptor dst, img::img_descriptor src);         ///< "ADI1" through the tables
void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src);  ///< "ADp1" through the tables
void pol_adi16(img::img_descriptor dst, img::img_descriptor src);        ///< "ADI2", single precision
void pol_adi16_planar(img::img_descriptor dst, img::img_descriptor src); ///< "ADp2", single precision

/// Slot 10: modes 2 (AoLP) and 3 (Minimum) of an 8-bit mosaic of at least
/// 32 pixels, mode 4 (Reduced Reflection) of an "ADI1" image of at least
/// 64; narrower sources get none and go to the next set.
params_op get_pol_visualization_op(image_key dst, image_key src);
/// Slot 11: "ADC1" / "ADC2" assembly for rows of at least 4 pixels.
adi_rgb_op get_pol_adi_rgb_op(image_key dst);

} // namespace kernels_sse

namespace kernels_avx2 {

void pol_pack8(img::img_descriptor dst, img::img_descriptor src);
void pol_pack16(img::img_descriptor dst, img::img_descriptor src);
void pol_adi8(img::img_descriptor dst, img::img_descriptor src);        ///< "ADI1", the tables' codes
void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src); ///< "ADp1", the tables' codes

} // namespace kernels_avx2

/// The AVX2 set's lookup: the packing kernel for "P180"/"P280" to
/// "PPM1"/"PPB1" and "P116"/"P216" to "PPM2"/"PPB2" when the destination is
/// the source halved and the source at least 32 x 2, else null (the next set
/// converts narrower images).
table_kernel avx2_polarization_pack_lookup(const image_key* dst, const image_key* src);
/// The AVX2 set's angle/degree/intensity lookup: "P180" to "ADI1" and
/// "P180"/"P280" to "ADp1" for a source of at least 32 x 2 and a destination
/// of half its size, else null (the SSE set takes the rest).
table_kernel avx2_polarization_adi_lookup(const image_key* dst, const image_key* src);

/// The SSE set's third lookup: packing and angle/degree/intensity kernels
/// for a source of at least 16 x 2 and a destination of half its size.
table_kernel sse_polarization_lookup(const image_key* dst, const image_key* src);

} // namespace img_pipe
