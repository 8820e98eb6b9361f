// Whole tiles and groups of a conversion, and the edge that repeats beyond them.
#include "img_pipe/conversion_extent.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/generic_pixel_access.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using pixel_access::is_any;

// Single-plane colour formats sampled one colour a site (Bayer at every
// depth and packing, PWL Bayer): their kernels work on 2x2 tiles.
bool is_mosaic(const img::fourcc_format_info& info, uint32_t fourcc) noexcept
{
    if (info.is_pwl)
        return true;
    if (info.plane_count != 1 || info.bits_per_pixel <= 0 || info.is_mono || info.is_yuv || info.is_hsv ||
        info.is_float || info.is_polarization)
        return false;
    return fourcc != make_fourcc("BGR3") && fourcc != make_fourcc("BGR4") && fourcc != make_fourcc("RGB6") &&
           fourcc != make_fourcc("MJPG");
}

struct cell {
    int32_t width = 1;
    int32_t height = 1;
};

cell cell_of(uint32_t fourcc) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
    cell c{std::max(info.group_width, 1), std::max(info.group_height, 1)};
    if (is_mosaic(info, fourcc)) {
        c.width = std::lcm(c.width, 2);
        c.height = std::lcm(c.height, 2);
    }
    return c;
}

// A destination whose pixels are whole bytes in one plane, one pixel a
// group, can have a column or row repeated from a neighbour.
bool can_repeat_into(uint32_t fourcc) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
    return info.plane_count == 1 && info.bits_per_pixel > 0 && info.bits_per_pixel % 8 == 0 &&
           info.group_width == 1 && info.group_height == 1;
}

// A polarization sensor's image, in 2x2 cells (its products are
// polarization formats too, one pixel a cell).
bool is_polarization_mosaic(uint32_t fourcc) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
    return info.is_polarization && info.group_width == 2 && info.group_height == 2;
}

// The raw copy of a polarization mosaic: its bytes as they came (a 12-bit
// packing unpacked to 16 bits).
bool is_raw_copy(uint32_t fourcc) noexcept
{
    return fourcc == make_fourcc("RAW1") || fourcc == make_fourcc("RAW2");
}

// A polarization sensor with a Bayer filter over its cells.
bool is_colour_sensor(uint32_t fourcc) noexcept
{
    return is_any(fourcc, {"P280", "P216", "P2CP", "P2Cp"});
}

conversion_extent polarization_extent(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    conversion_extent extent{dst.width, dst.height, src.width, src.height, false};
    if (is_raw_copy(dst.fourcc)) {
        const img::fourcc_format_info info = img::get_fourcc_format_info(src.fourcc);
        if (info.bits_per_pixel % 8 != 0) {
            // A 12-bit packing unpacks two pixels from three bytes, at the
            // source's size; a row ending inside a byte has a last pixel no
            // unpacking can take whole.
            const int64_t row_bits = int64_t{src.width} * info.bits_per_pixel;
            extent.runs = dst.width == src.width && dst.height == src.height && row_bits % 8 == 0;
            return extent;
        }
        // The source's bytes as they are, as many as both buffers hold: the
        // destination's image must end within them.
        const int64_t row_bytes = int64_t{dst.width} * img::get_fourcc_format_info(dst.fourcc).bits_per_pixel / 8;
        const int64_t image_end = int64_t{dst.height - 1} * dst.planes[0].pitch + row_bytes;
        extent.runs = dst.height > 0 && image_end <= src.size;
        return extent;
    }
    extent.source_width = 2 * (src.width / 2);
    extent.source_height = 2 * (src.height / 2);
    extent.runs = dst.width == src.width / 2 && dst.height == src.height / 2;
    // A colour sensor's planes are Bayer images of the destination's size,
    // demosaiced into colour; the matrix demosaic leaves images narrower
    // than 8 pixels or lower than 4 rows unwritten.
    if (is_colour_sensor(src.fourcc) && is_any(dst.fourcc, {"BGR4", "ADC1", "ADC2"}))
        extent.runs = extent.runs && dst.width >= 8 && dst.height >= 4;
    return extent;
}

} // namespace

conversion_extent extent_of_conversion(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (is_polarization_mosaic(src.fourcc))
        return polarization_extent(dst, src);
    conversion_extent extent{dst.width, dst.height, src.width, src.height, true};
    if (dst.width != src.width || dst.height != src.height)
        return extent;
    const cell s = cell_of(src.fourcc);
    const cell d = cell_of(dst.fourcc);
    const int32_t across = std::lcm(s.width, d.width);
    const int32_t down = std::lcm(s.height, d.height);
    extent.width = dst.width - dst.width % across;
    extent.height = dst.height - dst.height % down;
    extent.source_width = extent.width;
    extent.source_height = extent.height;
    if (extent.width == dst.width && extent.height == dst.height)
        return extent;
    // Repeating needs whole pixels in the destination and a neighbour of
    // the same colour inside the extent.
    extent.runs = can_repeat_into(dst.fourcc) && extent.width >= d.width * 2 && extent.height >= d.height * 2 &&
                  extent.width > 0 && extent.height > 0;
    return extent;
}

img::img_descriptor limited_to(const img::img_descriptor& image, int32_t width, int32_t height) noexcept
{
    img::img_descriptor limited = image;
    limited.width = width;
    limited.height = height;
    return limited;
}

void repeat_beyond_extent(const img::img_descriptor& dst, const conversion_extent& extent) noexcept
{
    if (!extent.whole() || (extent.width == dst.width && extent.height == dst.height))
        return;
    const img::fourcc_format_info info = img::get_fourcc_format_info(dst.fourcc);
    const auto pixel = static_cast<std::size_t>(info.bits_per_pixel / 8);
    const int32_t period = is_mosaic(info, dst.fourcc) ? 2 : 1;
    uint8_t* const base = dst.planes[0].data;
    const auto pitch = static_cast<std::ptrdiff_t>(dst.planes[0].pitch);
    for (int32_t y = 0; y < extent.height; ++y) {
        uint8_t* row = base + y * pitch;
        for (int32_t x = extent.width; x < dst.width; ++x)
            std::memcpy(row + static_cast<std::size_t>(x) * pixel, row + static_cast<std::size_t>(x - period) * pixel,
                        pixel);
    }
    const std::size_t row_bytes = static_cast<std::size_t>(dst.width) * pixel;
    for (int32_t y = extent.height; y < dst.height; ++y)
        std::memcpy(base + y * pitch, base + (y - period) * pitch, row_bytes);
}

} // namespace img_pipe
