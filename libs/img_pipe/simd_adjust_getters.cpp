// Which in-place adjustments the SSE set serves and which float-to-8-bit
// conversions both vector sets serve, and the conversion's gain factor.
#include "img_pipe/simd_adjust_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_names.h"

#include <cmath>
#include <initializer_list>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;
using fourcc_names::is_one_of;

// The 8-bit format with the same pixel layout as a float one, or 0.
uint32_t pwl_destination(uint32_t src) noexcept
{
    struct pair {
        const char* src;
        const char* dst;
    };
    constexpr pair pairs[] = {{"RGf0", "RGGB"}, {"GBf0", "GBRG"}, {"BGf0", "BA81"},
                              {"BAf0", "GRBG"}, {"MONf", "Y800"}, {"RAWf", "RAW1"}};
    for (const pair& p : pairs)
        if (src == make_fourcc(p.src[0], p.src[1], p.src[2], p.src[3]))
            return make_fourcc(p.dst[0], p.dst[1], p.dst[2], p.dst[3]);
    return 0;
}

params_op pwl_kernel(image_key dst, image_key src, int32_t min_width, params_op kernel) noexcept
{
    if (dst.width != src.width || dst.height != src.height || src.width < min_width || src.height < 1)
        return nullptr;
    const uint32_t want = pwl_destination(src.fourcc);
    return want != 0 && dst.fourcc == want ? kernel : nullptr;
}

} // namespace

float pwl_output_factor(float level_db) noexcept
{
    return 255.0f * std::exp(0.05f * level_db * 2.3025851f);
}

namespace kernels_sse {

image_op get_whitebalance_kernel(image_key img) noexcept
{
    if (img.width < 16)
        return nullptr;
    if (is_one_of(img.fourcc, {"BA81", "GBRG", "GRBG", "RGGB"}))
        return &whitebalance_bayer8;
    if (is_one_of(img.fourcc, {"BA16", "GB16", "BG16", "RG16"}))
        return &whitebalance_bayer16;
    return nullptr;
}

image_op get_brightness_contrast_kernel(image_key img) noexcept
{
    if (img.width < 16)
        return nullptr;
    if (is_one_of(img.fourcc, {"Y800", "YU8p"}))
        return &brightness_contrast_8;
    if (is_one_of(img.fourcc, {"Y16 ", "YUGp"}))
        return &brightness_contrast_16;
    return nullptr;
}

image_op get_saturation_hue_kernel(image_key img) noexcept
{
    if (img.width < 16)
        return nullptr;
    if (img.fourcc == make_fourcc("YU8p"))
        return &saturation_hue_yu8p;
    if (img.fourcc == make_fourcc("YUGp"))
        return &saturation_hue_yugp;
    return nullptr;
}

// Its final block starts 16 samples before the row's end: narrower rows are
// declined and go to the portable level.
params_op get_pwl_to_8bit_kernel(image_key dst, image_key src) noexcept
{
    return pwl_kernel(dst, src, 16, &pwl_float_to_8bit);
}

} // namespace kernels_sse

namespace kernels_avx2 {

params_op get_pwl_to_8bit_kernel(image_key dst, image_key src) noexcept
{
    return pwl_kernel(dst, src, 32, &pwl_float_to_8bit);
}

} // namespace kernels_avx2
} // namespace img_pipe
