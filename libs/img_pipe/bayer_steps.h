// The composite steps of raw Bayer images: colour, planar YUV, mono and raw
// outputs, and the in-place adjustment of Bayer images. The chain is always
// green smoothing, white balance and tone mapping on the raw samples, then
// the demosaic, then the requested format.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include <cstdint>

namespace img_pipe {
class transform_state;
}

namespace img_pipe::bayer_steps {

/// The 8-bit and 16-bit Bayer code of a FOURCC's phase ("GBRG" / "GB16" for
/// a FOURCC of no known phase).
uint32_t bayer8_of(uint32_t fourcc) noexcept;
uint32_t bayer16_of(uint32_t fourcc) noexcept;

/// 8-bit Bayer src into "BGR3", "BGR4", "I420" or "YV12" by the edge or the
/// matrix path; wb_done / skip_tonemap say the caller already did those.
void transform_bayer8_to_bgr_helper(transform_state& state, const img::img_descriptor& dst,
                                    const img::img_descriptor& src, const transform_pipe_params& params,
                                    transform_result& result, bool wb_done, bool skip_tonemap);

void transform_by8_to_out(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_pipe_params& params, transform_result& result);
void transform_by10or12or16_to_bgra32(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result& result);
void transform_by10or12or16_to_bgra64(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result& result);
void transform_by8_to_raw8(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                           const transform_pipe_params& params, transform_result& result);
void transform_by16_to_raw16(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params, transform_result& result);
void transform_by1x_to_raw16(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params, transform_result& result);
void transform_by1x_to_by(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_pipe_params& params, transform_result& result);
void transform_Bayer8_to_MONO8(transform_state& state, const img::img_descriptor& dst,
                               const img::img_descriptor& src, const transform_pipe_params& params,
                               transform_result& result);
void transform_BayerXX_to_MONO8(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src, const transform_pipe_params& params,
                                transform_result& result);
void transform_BayerXX_to_MONO16(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& src, const transform_pipe_params& params,
                                 transform_result& result);

void transform_unary_by8(transform_state& state, img::img_descriptor& img, const transform_pipe_params& params,
                         transform_result& result);
void transform_unary_bayer8_helper(transform_state& state, const img::img_descriptor& img,
                                   const transform_pipe_params& params, transform_result& result);
void transform_unary_by1x(transform_state& state, img::img_descriptor& img, const transform_pipe_params& params,
                          transform_result& result);

} // namespace img_pipe::bayer_steps
