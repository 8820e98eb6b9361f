// Descriptor construction and the image size rule.
#include "img_pipe/img_descriptor.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"

#include <limits>

namespace {

// Builds image descriptors and calculates row and image sizes. get_fourcc_format_info supplies the
// bit depths and plane layouts on which everything here rests. row_bytes and img_size share
// row_bytes_of and test results with fits before narrowing them, while make_img_descriptor lays
// out planes and takes the caller's size as given.
constexpr int64_t int32_min = std::numeric_limits<int32_t>::min();
constexpr int64_t int32_max = std::numeric_limits<int32_t>::max();

bool fits(int64_t v) noexcept
{
    return v >= int32_min && v <= int32_max;
}

// The rule is written for 32-bit arithmetic; every step runs in 64 bits and
// a step that would leave 32 bits makes the whole result -1 instead of
// wrapping into a plausible-looking size.
int64_t row_bytes_of(const img::fourcc_format_info& info, int64_t width) noexcept
{
    // Division truncates: 5 pixels at 12 bits are 60 bits and count as 7 bytes. An unknown format
    // has a negative depth and so gives a negative result once the width reaches 8.
    if (info.plane_count < 2)
        return width * info.bits_per_pixel / 8;
    const int64_t hdiv = info.planes[0].hdiv != 0 ? info.planes[0].hdiv : 1;
    return width * info.planes[0].bits / hdiv / 8;
}

} // namespace

namespace img {

img_descriptor make_img_descriptor(uint32_t fourcc, int32_t width, int32_t height, int32_t size,
                                   uint8_t* data) noexcept
{
    img_descriptor d;
    d.fourcc = fourcc;
    d.width = width;
    d.height = height;
    d.size = size;
    const fourcc_format_info info = get_fourcc_format_info(fourcc);
    if (info.plane_count < 2) {
        d.planes[0] = {data, static_cast<int32_t>(int64_t{width} * info.bits_per_pixel / 8)};
        return d;
    }
    // Planes follow one another. At 640 by 480, an undivided 8-bit plane moves the offset by
    // 307200; a plane with hdiv 2 and vdiv 2 then has pitch 320 and adds 320 * 480 / 2 = 76800.
    int64_t offset = 0;
    for (int i = 0; i < info.plane_count && i < 4; ++i) {
        const plane_layout& pl = info.planes[i];
        const int64_t pitch = int64_t{width} * pl.bits / pl.hdiv / 8;
        // Without data the plane pointers stay null, as no offset may be added to a null pointer,
        // but the pitches are still filled in.
        d.planes[i] = {data != nullptr ? data + offset : nullptr, static_cast<int32_t>(pitch)};
        offset += pitch * height / pl.vdiv;
    }
    return d;
}

} // namespace img

namespace img_pipe {

int32_t row_bytes(uint32_t fourcc, int32_t width) noexcept
{
    const int64_t r = row_bytes_of(img::get_fourcc_format_info(fourcc), width);
    return fits(r) ? static_cast<int32_t>(r) : -1;
}

int32_t img_size(uint32_t fourcc, int32_t width, int32_t height) noexcept
{
    using gds_helper::make_fourcc;
    // These formats need their own rule, since the general one below counts each plane at the full
    // size of plane 0.
    if (fourcc == make_fourcc("I420") || fourcc == make_fourcc("YV12") || fourcc == make_fourcc("SGB6")) {
        const int64_t area = int64_t{width} * height;
        if (!fits(area))
            return -1;
        // The quarter is truncated before it is doubled: 5 by 3 gives 15 + 3 * 2 = 21, not 22.
        const int64_t size = area + (area / 4) * 2;
        return fits(size) ? static_cast<int32_t>(size) : -1;
    }
    const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
    const int64_t rb = row_bytes_of(info, width);
    // Checking before each multiplication keeps both factors within 32 bits, so the 64-bit product
    // cannot overflow.
    if (!fits(rb))
        return -1;
    const int64_t rows = int64_t{height} * rb;
    if (!fits(rows))
        return -1;
    const int64_t size = rows * info.plane_count;
    return fits(size) ? static_cast<int32_t>(size) : -1;
}

} // namespace img_pipe
