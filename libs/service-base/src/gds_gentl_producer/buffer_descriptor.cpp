// Image descriptors of received buffers, with every size checked in 64 bits.
#include "gds_gentl_producer/buffer_descriptor.h"

#include "gds_helper/pixel_format_fourcc.h"
#include "img_pipe/fourcc_format_info.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace gds_producer {

namespace {

constexpr std::uint64_t int32_max = std::numeric_limits<std::int32_t>::max();

} // namespace

namespace {

/// The image's layout as a descriptor without data, and the bytes it reaches.
struct image_layout {
    img::img_descriptor descriptor;
    std::uint64_t reach = 0;
};

std::optional<image_layout> layout_of(const u3vdrv::impl::stream_channel_image_info& image) noexcept
{
    // PFNC 0 names no format; the conversion table lists the pipeline-only
    // codes under 0, so it must not be looked up.
    if (image.pixel_format == 0)
        return std::nullopt;
    const std::uint32_t fourcc = gds_helper::pixel_format_to_fourcc(image.pixel_format);
    if (fourcc == 0)
        return std::nullopt;
    // A layout without a bit count (unknown code, or a compressed stream)
    // gives no rows to check, so it cannot be described safely.
    if (img::get_fourcc_format_info(fourcc).bits_per_pixel <= 0)
        return std::nullopt;
    if (image.size_x == 0 || image.size_y == 0 || image.size_x > int32_max || image.size_y > int32_max)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(image.size_x);
    const auto height = static_cast<std::int32_t>(image.size_y);

    // Both return -1 once a step leaves the 32-bit range.
    const std::int32_t image_size = img_pipe::img_size(fourcc, width, height);
    const std::int32_t line_bytes = img_pipe::row_bytes(fourcc, width);
    if (image_size <= 0 || line_bytes <= 0)
        return std::nullopt;

    if (image.padding_x == 0)
        return image_layout{img::make_img_descriptor(fourcc, width, height, image_size, nullptr),
                            static_cast<std::uint64_t>(image_size)};

    const std::uint64_t pitch = std::uint64_t{image.padding_x} + static_cast<std::uint64_t>(line_bytes);
    if (pitch > int32_max)
        return std::nullopt;
    // The last row ends at (height - 1) * pitch + line bytes; the image size
    // alone does not cover the padding between rows. Both factors are below
    // 2^31, so the product cannot wrap.
    const std::uint64_t last_row_end =
        (static_cast<std::uint64_t>(height) - 1) * pitch + static_cast<std::uint64_t>(line_bytes);

    img::img_descriptor d;
    d.fourcc = fourcc;
    d.width = width;
    d.height = height;
    d.size = image_size;
    d.planes[0] = {nullptr, static_cast<std::int32_t>(pitch)};
    return image_layout{d, std::max(static_cast<std::uint64_t>(image_size), last_row_end)};
}

} // namespace

img::img_descriptor make_buffer_descriptor(std::uint8_t* data, std::uint64_t buffer_size,
                                           const u3vdrv::impl::stream_channel_image_info& image) noexcept
{
    const std::optional<image_layout> layout = layout_of(image);
    if (!layout || buffer_size < layout->reach)
        return {};
    if (image.padding_x == 0)
        return img::make_img_descriptor(layout->descriptor.fourcc, layout->descriptor.width,
                                        layout->descriptor.height, layout->descriptor.size, data);
    img::img_descriptor d = layout->descriptor;
    d.planes[0].data = data;
    return d;
}

std::optional<std::uint64_t> required_buffer_size(const u3vdrv::impl::stream_channel_image_info& image) noexcept
{
    const std::optional<image_layout> layout = layout_of(image);
    if (!layout)
        return std::nullopt;
    return layout->reach;
}

} // namespace gds_producer
