// Pitch-aware row and image copies.
#include "img_pipe/image_copy.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"

#include <algorithm>
#include <cstring>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Moves pixel bytes between buffers without converting them. copy_kernel takes narrow images and
// hands them to copy_chroma_planes for two planar YUV formats, else to copy_image. Both of those,
// like copy_lines, end in copy_rows; copy_image and copy_lines use one block copy instead where
// the layout allows it. copy_rows checks nothing itself, so its callers must rule out null
// pointers, negative lengths and overlapping buffers.
void copy_rows(uint8_t* dst, int64_t dst_pitch, const uint8_t* src, int64_t src_pitch, int64_t rows,
               int64_t length) noexcept
{
    for (int64_t i = 0; i < rows; ++i) {
        std::memcpy(dst, src, static_cast<std::size_t>(length));
        dst += dst_pitch;
        src += src_pitch;
    }
}

// The smaller size field sets the length, so sizes of 4096 and 3000 move 3000 bytes. This holds
// only if both size fields describe memory that is really there.
void copy_bytes(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    const int32_t bytes = std::min(src.size, dst.size);
    if (bytes > 0 && dst.planes[0].data != nullptr && src.planes[0].data != nullptr)
        std::memcpy(dst.planes[0].data, src.planes[0].data, static_cast<std::size_t>(bytes));
}

} // namespace

void copy_lines(uint8_t* dst, int32_t dst_pitch, const uint8_t* src, int32_t src_pitch, int32_t count,
                int32_t length) noexcept
{
    if (count == 0 || length <= 0)
        return;
    if (count > 0) {
        // With no padding on either side the rows form one block. The product is taken in 64 bits
        // because length times count can exceed 32.
        if (length == dst_pitch && length == src_pitch)
            std::memcpy(dst, src, static_cast<std::size_t>(int64_t{length} * count));
        else
            copy_rows(dst, dst_pitch, src, src_pitch, count, length);
        return;
    }
    // 64 bits: the negation of the most negative count and of a pitch must
    // not overflow.
    const int64_t rows = -int64_t{count};
    const int64_t flipped_pitch = -int64_t{dst_pitch};
    // The flip starts at the last destination row and walks back. With count -3 and dst_pitch 10,
    // rows is 3, the start is dst + 20 and the step is -10, so source row 0 lands in row 2.
    uint8_t* last_row = dst + (rows - 1) * int64_t{dst_pitch};
    if (length == flipped_pitch && length == src_pitch)
        std::memcpy(last_row, src, static_cast<std::size_t>(length * rows));
    else
        copy_rows(last_row, flipped_pitch, src, src_pitch, rows, length);
}

void copy_image(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (dst.fourcc != src.fourcc || dst.width != src.width || dst.height != src.height)
        return;
    // Two zero pitches mean there is no row layout, so only the size fields count. This comes
    // before the dimension test, so such data is copied even when width and height are 0.
    if (dst.planes[0].pitch == 0 && src.planes[0].pitch == 0) {
        copy_bytes(dst, src);
        return;
    }
    if (dst.height <= 0 || dst.width <= 0)
        return;
    const img::fourcc_format_info info = img::get_fourcc_format_info(dst.fourcc);
    if (info.plane_count > 1) {
        for (int i = 0; i < info.plane_count && i < 4; ++i) {
            const img::plane_layout& pl = info.planes[i];
            // Each plane has its own row length: 640 pixels at 8 bits with hdiv 2 give 320 bytes.
            const int64_t length = int64_t{dst.width} * pl.bits / pl.hdiv / 8;
            if (dst.planes[i].data == nullptr || src.planes[i].data == nullptr)
                continue;
            copy_rows(dst.planes[i].data, dst.planes[i].pitch, src.planes[i].data, src.planes[i].pitch,
                      dst.height / pl.vdiv, length);
        }
        return;
    }
    // An unknown format (bpp -1) has no row length: only the unpitched
    // whole-buffer copy above applies to it. Compressed data (bpp 0) is one
    // block of bytes.
    if (info.bits_per_pixel < 0 || dst.planes[0].data == nullptr || src.planes[0].data == nullptr)
        return;
    const int64_t length = int64_t{dst.width} * info.bits_per_pixel / 8;
    const int32_t pitch = dst.planes[0].pitch;
    // The block copy goes by the size fields, not by height times length. A length of 0 has to
    // come here, since copy_rows would then move nothing.
    if (pitch == src.planes[0].pitch && pitch >= 0 && (pitch == length || length == 0)) {
        copy_bytes(dst, src);
        return;
    }
    copy_rows(dst.planes[0].data, dst.planes[0].pitch, src.planes[0].data, src.planes[0].pitch, dst.height,
              length);
}

void copy_chroma_planes(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (dst.height < 1 || dst.width < 1)
        return;
    // A "YUGp" sample takes two bytes. Both chroma planes are copied at the full width and height
    // of dst; src is not compared with it here.
    const int64_t length = int64_t{dst.width} * (dst.fourcc == make_fourcc("YUGp") ? 2 : 1);
    for (int plane = 1; plane <= 2; ++plane) {
        if (dst.planes[plane].data == nullptr || src.planes[plane].data == nullptr)
            continue;
        copy_rows(dst.planes[plane].data, dst.planes[plane].pitch, src.planes[plane].data, src.planes[plane].pitch,
                  dst.height, length);
    }
}

bool copy_kernel(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    if (dst.width > 4)
        return false;
    if (src.fourcc == make_fourcc("YU8p") || src.fourcc == make_fourcc("YUGp"))
        copy_chroma_planes(dst, src);
    else
        copy_image(dst, src);
    // True means the image was narrow enough to be handled here, even if copy_image found a
    // mismatch and copied nothing.
    return true;
}

int64_t unpack_line_buffer_size(uint32_t fourcc, int32_t width) noexcept
{
    if (fourcc == make_fourcc("Y800") || fourcc == make_fourcc("Y16 "))
        return 0;
    // A 24-bit format at width 640 has rows of 1920 bytes and gives 3840. An unknown format makes
    // the row negative, which the max below turns into 0.
    const int64_t row = int64_t{width} * img::get_fourcc_format_info(fourcc).bits_per_pixel / 8;
    return std::max<int64_t>(row * 2, 0);
}

} // namespace img_pipe
