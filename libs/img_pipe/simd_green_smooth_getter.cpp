// Which Bayer images the SSE green smoothing serves.
#include "img_pipe/simd_green_smooth_kernels.h"

#include "gds_helper/fourcc.h"

namespace img_pipe {

// Requires equal sizes of at least 4 x 4, then picks the 8- or 16-bit kernel by source FOURCC; one
// kernel serves all four patterns of its depth.
bayer_inplace_kernel sse_bayer_inplace_lookup(const image_key& dst, const image_key& src) noexcept
{
    using gds_helper::make_fourcc;
    if (dst.width != src.width || dst.height != src.height || src.width < 4 || src.height < 4)
        return nullptr;
    const uint32_t f = src.fourcc;
    if (f == make_fourcc("BA81") || f == make_fourcc("GBRG") || f == make_fourcc("GRBG") || f == make_fourcc("RGGB"))
        return &kernels_sse::bayer_green_smooth_8;
    if (f == make_fourcc("BG16") || f == make_fourcc("GB16") || f == make_fourcc("RG16") || f == make_fourcc("BA16"))
        return &kernels_sse::bayer_green_smooth_16;
    // Mono and packed 10- or 12-bit Bayer sources end here, leaving the caller its portable
    // getter.
    return nullptr;
}

} // namespace img_pipe
