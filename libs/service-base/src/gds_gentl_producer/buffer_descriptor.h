// The image descriptor of a received buffer: its format, size and planes as
// the camera's image record describes them, checked against the buffer that
// actually holds the frame.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "u3v_device/stream_channel_records.h"

#include <cstdint>
#include <optional>

namespace gds_producer {

/// Describes the image a camera delivered into `data` (`buffer_size` bytes).
/// The sizes come from the camera's leader, so nothing is trusted: the result
/// is the all-zero descriptor (not valid) when the pixel format has no FOURCC
/// or no known layout, when a size does not fit the descriptor's 32-bit
/// fields, or when the rows the descriptor names would reach past the buffer.
/// Without padding the planes follow each other (img::make_img_descriptor);
/// with padding_x there is one plane whose rows are padding_x bytes longer.
img::img_descriptor make_buffer_descriptor(std::uint8_t* data, std::uint64_t buffer_size,
                                           const u3vdrv::impl::stream_channel_image_info& image) noexcept;

/// The fewest bytes a buffer needs for make_buffer_descriptor to describe
/// `image` in it; nullopt when the image cannot be described at all.
std::optional<std::uint64_t> required_buffer_size(const u3vdrv::impl::stream_channel_image_info& image) noexcept;

} // namespace gds_producer
