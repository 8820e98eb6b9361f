// Portable kernels that move single-channel sensor data between the 10-bit
// and 12-bit transport layouts (unpacked in 16-bit words and three packings)
// and the 8-bit and 16-bit working formats, and between 8 and 16 bits.
// Plane 0 only; bytes between a row's last sample and the next row are
// never touched.
#pragma once

#include "img_pipe/kernel_set.h"
#include "img_pipe/packed_format_info.h"

#include <cstdint>

namespace img_pipe::kernels_generic {

/// Unpack kernels for sources of packing kinds 0..6 into "BG16", "GB16",
/// "BA16", "RG16", "Y16 " or "RAW2" (MSB-aligned), or null.
table_kernel unpack_to16_lookup(const image_key* dst, const image_key* src);
/// The same into "BA81", "GBRG", "GRBG", "RGGB", "Y800" or "RAW1" (top 8 bits).
table_kernel unpack_to8_lookup(const image_key* dst, const image_key* src);

void widen_8_to_16(img::img_descriptor dst, img::img_descriptor src);
void narrow_16_to_8(img::img_descriptor dst, img::img_descriptor src);
/// Writes groups x 4 10-bit values (in 16-bit words, bits 0..9) in the
/// 10-bit MIPI layout or the LSB-first layout.
void pack_row_10(uint8_t* out, const uint16_t* values, int32_t groups, bool mipi) noexcept;
/// Writes groups x 2 12-bit values in the layout of the 12-bit packing kind.
void pack_row_12(uint8_t* out, const uint16_t* values, int32_t groups, packing_kind kind) noexcept;

/// "Y16 " into "Y10p" or "Y10P" (the destination FOURCC picks the layout).
void pack_10(img::img_descriptor dst, img::img_descriptor src);
/// "Y16 " into "Y12p", "Y1DP" or "Y12P".
void pack_12(img::img_descriptor dst, img::img_descriptor src);

} // namespace img_pipe::kernels_generic
