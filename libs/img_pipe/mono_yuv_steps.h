// The composite steps for mono sources, packed and planar YUV and the
// colour formats "BGR3", "BGR4" and "RGB6". They string together kernel
// conversions, scratch images of the state's arena and the shared
// adjustment passes, so that mono adjustments only ever run on "Y800" or
// "Y16 " and YUV adjustments on "YU8p". A "YV12" image reaches kernels as
// "I420" with its chroma planes exchanged.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

namespace img_pipe {
class transform_state;
}

namespace img_pipe::mono_yuv_steps {

using dst_image = const img::img_descriptor&;
using src_image = const img::img_descriptor&;

void transform_Mono8or16_to_Mono8or16(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                      transform_result&);
void transform_MONO8_to_BGRx(transform_state&, dst_image, src_image, const transform_pipe_params&, transform_result&);
void transform_MONO8_to_YUV411_planar(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                      transform_result&);
void transform_MonoXX_to_BGRA32(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                transform_result&);
void transform_MONOXX_to_YUV411_planar(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                       transform_result&);
void transform_MonoXX_to_Mono8or16(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                   transform_result&);
void transform_yuv_to_yuv_via_yuv8p(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                    transform_result&);
void transform_yuv_to_bgr(transform_state&, dst_image, src_image, const transform_pipe_params&, transform_result&);
void transform_yuv_packed_to_yuv_planar(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                        transform_result&);
void transform_bgra64_to_bgrXX(transform_state&, dst_image, src_image, const transform_pipe_params&,
                               transform_result&);
void transform_BGRXX_and_YUV_to_MONO8(transform_state&, dst_image, src_image, const transform_pipe_params&,
                                      transform_result&);
void transform_bgr_to_bgr(transform_state&, dst_image, src_image, const transform_pipe_params&, transform_result&);

void transform_unary_mono8or16(transform_state&, img::img_descriptor&, const transform_pipe_params&,
                               transform_result&);
void transform_unary_MonoXX(transform_state&, img::img_descriptor&, const transform_pipe_params&, transform_result&);
void transform_unary_yuv_packed(transform_state&, img::img_descriptor&, const transform_pipe_params&,
                                transform_result&);

/// A "YV12" image described as "I420" with planes 1 and 2 exchanged; any
/// other image unchanged.
img::img_descriptor yv12_as_i420(const img::img_descriptor& image) noexcept;

} // namespace img_pipe::mono_yuv_steps
