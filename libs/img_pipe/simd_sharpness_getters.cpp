// Which sharpen/denoise requests the SSE and AVX2 sets serve, and the level
// clamp their kernels share.
#include "img_pipe/simd_sharpness_kernels.h"

#include "gds_helper/fourcc.h"

#include <algorithm>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

bool same_image(const image_key& dst, const image_key& src) noexcept
{
    return dst.fourcc == src.fourcc && dst.width == src.width && dst.height == src.height && src.height > 0;
}

} // namespace

sharpness_levels clamped_sharpness_levels(const op_params* p) noexcept
{
    if (p == nullptr)
        return {};
    // A sharpness level outside 1..14 has no gains: no sharpening, as in the
    // portable kernels.
    const int32_t sharpness = p->sharpness >= 1 && p->sharpness <= 14 ? p->sharpness : 0;
    return {sharpness, std::clamp(p->denoise, 0, 25)};
}

namespace kernels_sse {

two_image_op get_sharpness_denoise_kernel(image_key dst, image_key src) noexcept
{
    if (!same_image(dst, src))
        return nullptr;
    if ((src.fourcc == make_fourcc("Y800") || src.fourcc == make_fourcc("YU8p")) && src.width >= 32)
        return &sharpness_denoise_8;
    if ((src.fourcc == make_fourcc("Y16 ") || src.fourcc == make_fourcc("YUGp")) && src.width >= 8)
        return &sharpness_denoise_16;
    return nullptr;
}

} // namespace kernels_sse

namespace kernels_avx2 {

two_image_op get_sharpness_denoise_kernel(image_key dst, image_key src) noexcept
{
    if (!same_image(dst, src))
        return nullptr;
    if ((src.fourcc == make_fourcc("Y16 ") || src.fourcc == make_fourcc("YUGp")) && src.width >= 16)
        return &sharpness_denoise_16;
    return nullptr;
}

} // namespace kernels_avx2
} // namespace img_pipe
