// Sample-depth kernels of the SSE set: 8-bit samples widened to 16 bits,
// 16-bit samples cut to 8, the 10- and 12-bit kinds (unpacked and the five
// packings) unpacked to 16 bits or reduced to 8, and 16-bit mono packed
// into the three 12-bit packings. The AVX2 set has none of these; its
// search falls through to the SSE set.
#pragma once

#include "img_pipe/kernel_set.h"
#include "img_pipe/packed_format_info.h"

namespace img_pipe {

namespace kernels_sse {

void widen_8_to_16(img::img_descriptor dst, img::img_descriptor src);
/// An image whose planes all have their natural pitch is cut as one long row.
void narrow_16_to_8(img::img_descriptor dst, img::img_descriptor src);
void y12p_from_y16(img::img_descriptor dst, img::img_descriptor src); ///< 12-bit LSB-packed
void y12_packed_from_y16(img::img_descriptor dst, img::img_descriptor src); ///< "Y12P"
void y12_mipi_from_y16(img::img_descriptor dst, img::img_descriptor src);   ///< "Y1DP"
/// 12-bit packed Bayer ("..Cp" LSB-packed, "..CP" packed, "..DP" MIPI; the
/// first two letters name the pattern) from "RGB6": each site's word, top
/// 12 bits. At least 16 wide, even width.
void bayer12p_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void bayer12_packed_from_rgb6(img::img_descriptor dst, img::img_descriptor src);
void bayer12_mipi_from_rgb6(img::img_descriptor dst, img::img_descriptor src);

// Unpack to 16 bits (the value left-aligned in the word) and reduce to 8
// bits (the value's top 8 bits), one pair per packing kind.
void unpacked10_to16(img::img_descriptor dst, img::img_descriptor src);
void mipi10_to16(img::img_descriptor dst, img::img_descriptor src);
void lsb10_to16(img::img_descriptor dst, img::img_descriptor src);
void unpacked12_to16(img::img_descriptor dst, img::img_descriptor src);
void mipi12_to16(img::img_descriptor dst, img::img_descriptor src);
void packed12_to16(img::img_descriptor dst, img::img_descriptor src);
void lsb12_to16(img::img_descriptor dst, img::img_descriptor src);
void unpacked10_to8(img::img_descriptor dst, img::img_descriptor src);
void mipi10_to8(img::img_descriptor dst, img::img_descriptor src);
void lsb10_to8(img::img_descriptor dst, img::img_descriptor src);
void unpacked12_to8(img::img_descriptor dst, img::img_descriptor src);
void mipi12_to8(img::img_descriptor dst, img::img_descriptor src);
void packed12_to8(img::img_descriptor dst, img::img_descriptor src);
void lsb12_to8(img::img_descriptor dst, img::img_descriptor src);

} // namespace kernels_sse

/// The SSE unpack-to-16 or reduce-to-8 kernel of a packing kind; null for
/// packing_kind::other.
table_kernel sse_unpack_kernel(packing_kind kind, bool to_8_bits) noexcept;

namespace kernels_sse {

} // namespace kernels_sse

/// Two-image lookups of the SSE set, searched after its tables: equal sizes,
/// width at least 8 and a whole number of packed groups, a 16-bit (or 8-bit)
/// mono, raw or Bayer destination and a 10- or 12-bit source.
table_kernel sse_unpack_to16_lookup(const image_key* dst, const image_key* src);
table_kernel sse_unpack_to8_lookup(const image_key* dst, const image_key* src);

} // namespace img_pipe
