// The part of an image a conversion's kernels can take whole, and how the
// rest of the destination is made. Mosaic formats come in 2x2 tiles and
// packed or subsampled formats in groups of pixels; a kernel handed a size
// that is not a whole number of them stops short and leaves the last
// column or row unwritten. A conversion therefore runs on the whole tiles
// and groups, and the column or row beyond them repeats its neighbour of
// the same colour, as the demosaic repeats its edges; where the destination
// itself has groups that cannot be repeated that way, the conversion is
// refused instead of answering for bytes it never wrote.
//
// Polarization mosaics come in 2x2 cells of four polarizer angles and every
// product of them but the raw copy is one pixel a cell: the destination is
// the source's size halved (with truncation), the cells are read from the
// source's first twice as many columns and rows, and a last odd column or
// row of the source belongs to no cell. Any other destination size is
// refused. The raw copy is the source's bytes as they are, as many as the
// destination holds (a 12-bit packing is unpacked at the source's size).
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

struct conversion_extent {
    int32_t width = 0;         ///< destination columns the kernels write (all when the size is whole)
    int32_t height = 0;        ///< destination rows the kernels write
    int32_t source_width = 0;  ///< source columns the kernels read
    int32_t source_height = 0; ///< source rows the kernels read
    bool runs = false;         ///< false: the size cannot be converted whole or extended
    bool whole() const noexcept { return runs && width > 0 && height > 0 && source_width > 0 && source_height > 0; }
};

/// The extent of a conversion of `src` into `dst`: of the same size, or a
/// polarization product of half the size; any other pair of different
/// sizes is left to its step (extent = both images' sizes).
conversion_extent extent_of_conversion(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;

/// The descriptor limited to `width` columns and `height` rows (same
/// planes and pitches).
img::img_descriptor limited_to(const img::img_descriptor& image, int32_t width, int32_t height) noexcept;

/// Fills the destination's columns and rows beyond the extent from their
/// nearest neighbours of the same colour (two over in a mosaic, one over
/// otherwise).
void repeat_beyond_extent(const img::img_descriptor& dst, const conversion_extent& extent) noexcept;

} // namespace img_pipe
