// The adjustment passes the composite steps share: each turns the per-frame
// settings into calls of the kernel-set operations, decides on its own
// whether it has anything to do and clamps the settings to what the kernels
// accept. They work on an image the calling step owns; the kernels they
// call run in the state's stripes on its pool (see kernel_dispatch.h).
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include <cstdint>

namespace img_pipe {
class transform_state;
}

namespace img_pipe::passes {

/// Sharpening or denoising asks for work.
bool needs_sharpening(const transform_pipe_params& params) noexcept;

/// Tone mapping in place; for planar YUV only the luma plane.
void apply_tonemapping(transform_state& state, const img::img_descriptor& image, const transform_pipe_params& params,
                       transform_result& result);
void apply_sharpness_denoise(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params);
/// Saturation and hue of a "YU8p" or "YUGp" image in place.
void apply_img_yuvp_params(transform_state& state, const img::img_descriptor& image,
                           const transform_pipe_params& params);
void apply_brightness_contrast_gamma(transform_state& state, const img::img_descriptor& image,
                                     const transform_pipe_params& params);
/// The in-place fixes of a "Y800" or "Y16 " image, then tone mapping,
/// brightness, contrast and gamma.
void apply_yXX_mono_inplace_params(transform_state& state, const img::img_descriptor& image,
                                   const transform_pipe_params& params, transform_result& result);
/// Bayer to colour or planar YUV with the colour settings (white balance
/// excluded: the raw data is balanced before). output_fourcc is the format
/// the frame ends in: when dst is planar YUV that only leads to an RGB
/// output, its YUV is made for the way back (yuv_for_rgb).
void transform_by_to_out(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                         const transform_pipe_params& params, uint32_t output_fourcc);
/// Bayer into dst through planar YUV: the matrix demosaic with the colour
/// settings into yuv ("YU8p" or "YUGp", dst's size: the scratch it may use),
/// the gamma table on its luma, then the conversion into dst (an RGB dst
/// gets the exact inverse of that conversion's YUV). The three run
/// together in each stripe of the demosaic, a band of rows at a time, so the
/// planar YUV of a band is still in the cache when the next pass reads it
/// and a pipeline scales with threads like its demosaic. Gives the bytes of
/// the three passes run one after the other on whole images. False (dst
/// untouched) when a kernel is missing.
bool transform_by_to_out_via_yuv(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& yuv, const img::img_descriptor& src,
                                 const transform_pipe_params& params);
void apply_by_whitebalance_params(transform_state& state, const img::img_descriptor& image,
                                  const transform_pipe_params& params);
/// Green smoothing of raw Bayer data; images below 4x4 are copied unchanged.
void transform_by_green_smooth(uint32_t cpu_mask, const img::img_descriptor& dst, const img::img_descriptor& src);

/// The brightness and contrast the kernels receive for the settings.
float clamped_brightness(int32_t brightness) noexcept;
float clamped_contrast(int32_t contrast) noexcept;

} // namespace img_pipe::passes
