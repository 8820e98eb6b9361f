// The edge-adaptive 5x5 denoise and unsharp mask of the SSE and AVX2 sets
// (slot 3): flat areas are pulled toward their 5x5 mean, edges lifted; the
// chroma planes of planar formats get a plain 5x5 mean when denoising. Each
// set's kernels live in a file compiled for that instruction set.
#pragma once

#include "img_pipe/kernel_set.h"

namespace img_pipe {

/// Denoise levels are clamped to 0 .. 25 before use; a sharpness level
/// outside 1 .. 14 counts as 0 (it has no gains, and sharpening with zero
/// gains would move every edge toward black), as in the portable kernels.
struct sharpness_levels {
    int32_t sharpness = 0;
    int32_t denoise = 0;
};
sharpness_levels clamped_sharpness_levels(const op_params* p) noexcept;

namespace kernels_sse {

/// "Y800" and "YU8p", at least 32 wide.
void sharpness_denoise_8(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
/// "Y16 " and "YUGp", at least 8 wide.
void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
two_image_op get_sharpness_denoise_kernel(image_key dst, image_key src) noexcept;

} // namespace kernels_sse

namespace kernels_avx2 {

/// "Y16 " and "YUGp", at least 16 wide (the first block reads 8 samples
/// from column 0 and the chroma pass needs rows of 16).
void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
two_image_op get_sharpness_denoise_kernel(image_key dst, image_key src) noexcept;

} // namespace kernels_avx2

} // namespace img_pipe
