// Moving pixel data without converting it: row copies between buffers of
// their own pitches (with vertical flip), whole-image and chroma-plane
// copies, the pass-through of images too narrow for a 5x5 filter, and the
// size of an unpacking kernel's line buffer. Nothing here allocates or
// reports; when a precondition does not hold the destination stays as it was.
// Reentrant: only the memory handed in is touched.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

/// Copies count rows of length bytes. A negative count copies -count rows in
/// reverse order (source row i lands in destination row -count-1-i).
void copy_lines(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch, int32_t count,
                int32_t length) noexcept;

/// Copies src into dst plane by plane, honouring both pitches, when both have
/// the same FOURCC, width and height; otherwise does nothing.
void copy_image(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;

/// Copies planes 1 and 2 of a "YU8p" or "YUGp" image; plane 0 is untouched.
void copy_chroma_planes(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;

/// Pass-through for 5x5 filter kernels: an image at most 4 pixels wide is
/// copied (its chroma planes only for planar YUV, whose luminance the filter
/// writes itself) and true is returned; wider images return false.
bool copy_kernel(img::img_descriptor dst, img::img_descriptor src) noexcept;

/// Bytes of the two-row line buffer an unpacking kernel needs: 0 for "Y800"
/// and "Y16 ", else two rows of the format (0 for a format of unknown size).
int64_t unpack_line_buffer_size(uint32_t fourcc, int32_t width) noexcept;

} // namespace img_pipe
