// Which Bayer images the vector tone-mapping kernels serve.
#include "img_pipe/simd_tonemap_kernels.h"

#include "gds_helper/fourcc.h"

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// A code added here must also be sorted in row0_begins_with_colour, which treats codes it does not
// list as green-first.
bool is_bayer16(uint32_t f) noexcept
{
    return f == make_fourcc("BG16") || f == make_fourcc("GB16") || f == make_fourcc("BA16") ||
           f == make_fourcc("RG16");
}

bool is_bayer_float(uint32_t f) noexcept
{
    return f == make_fourcc("BGf0") || f == make_fourcc("GBf0") || f == make_fourcc("BAf0") ||
           f == make_fourcc("RGf0");
}

} // namespace

namespace kernels_sse {

image_op get_tonemap_kernel(image_key img) noexcept
{
    // The row walk copies row h - 2 as the last row's partner, so a height of 1 would make it read
    // row -1.
    if (img.width < 16 || img.height < 2)
        return nullptr;
    if (is_bayer16(img.fourcc))
        return &tonemap_bayer16;
    if (is_bayer_float(img.fourcc))
        return &tonemap_bayer_float;
    return nullptr;
}

} // namespace kernels_sse

namespace kernels_avx2 {

image_op get_tonemap_kernel(image_key img) noexcept
{
    // Float Bayer gets null from this set; of the two getters, the SSE one alone has a kernel for
    // it.
    if (img.width < 16 || img.height < 2 || !is_bayer16(img.fourcc))
        return nullptr;
    return &tonemap_bayer16;
}

} // namespace kernels_avx2
} // namespace img_pipe
