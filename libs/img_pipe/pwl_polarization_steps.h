// The composite steps of PWL sensors (decode to float or 8-bit Bayer, then
// the Bayer chain) and of polarization sensors (products, planes and the
// visualization modes).
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include <array>

namespace img_pipe {
class transform_state;
}

namespace img_pipe::pwl_polarization_steps {

void transform_pwl_to_float_image(transform_state& state, const img::img_descriptor& dst,
                                  const img::img_descriptor& src, const transform_pipe_params& params,
                                  transform_result& result);
void transform_pwl_bayer_to_x(transform_state& state, const img::img_descriptor& dst,
                              const img::img_descriptor& src, const transform_pipe_params& params,
                              transform_result& result);

/// The four planes of a scratch planar ADI image ("ADp1" for "P280", else
/// "ADp2") at half the source's size, filled from src; all planes null when
/// the arena cannot hold it or no kernel converts src.
std::array<img::img_descriptor, 4> transform_polarization_bayerXX_to_ADI_planes(transform_state& state,
                                                                               const img::img_descriptor& src);

void transform_polarization_img_to_XX(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result& result);

} // namespace img_pipe::pwl_polarization_steps
