// The planners of the two plan tables: each names its composite step, sets
// the flags of the adjustment groups the step honours and sizes the scratch
// the step takes from the arena. Scratch sizes are the sum of the step's
// arena requests, each rounded up to the arena's 32-byte granule, so that
// every request of a correctly planned call fits.
#pragma once

#include "img_pipe/transform_plan.h"

#include <cstdint>

namespace img_pipe {

/// Bytes the arena hands out for a request of n bytes.
constexpr uint64_t scratch_granule(int64_t n) noexcept
{
    return n <= 0 ? 0 : (static_cast<uint64_t>(n) + 31) & ~uint64_t{31};
}

namespace planners {

void mono8or16_to_mono8or16(transform_plan& out, const image_key& dst, const image_key& src);
void mono8_to_bgrx(transform_plan& out, const image_key& dst, const image_key& src);
void monoxx_to_mono8or16(transform_plan& out, const image_key& dst, const image_key& src);
void monoxx_to_bgra32(transform_plan& out, const image_key& dst, const image_key& src);
void mono8_to_yuv411_planar(transform_plan& out, const image_key& dst, const image_key& src);
void monoxx_to_yuv411_planar(transform_plan& out, const image_key& dst, const image_key& src);
void by16_to_raw16(transform_plan& out, const image_key& dst, const image_key& src);
void by8_to_raw8(transform_plan& out, const image_key& dst, const image_key& src);
void by1x_to_raw16(transform_plan& out, const image_key& dst, const image_key& src);
void by1x_to_by(transform_plan& out, const image_key& dst, const image_key& src);
void by8_to_out(transform_plan& out, const image_key& dst, const image_key& src);
void by10or12or16_to_bgra64(transform_plan& out, const image_key& dst, const image_key& src);
void by10or12or16_to_bgra32(transform_plan& out, const image_key& dst, const image_key& src);
void pwl_bayer_to_x(transform_plan& out, const image_key& dst, const image_key& src);
void pwl_to_float_image(transform_plan& out, const image_key& dst, const image_key& src);
void yuv_to_yuv_via_yuv8p(transform_plan& out, const image_key& dst, const image_key& src);
void yuv_to_bgr(transform_plan& out, const image_key& dst, const image_key& src);
void yuv_packed_to_yuv_planar(transform_plan& out, const image_key& dst, const image_key& src);
void bgr_to_bgr(transform_plan& out, const image_key& dst, const image_key& src);
void bgra64_to_bgrxx(transform_plan& out, const image_key& dst, const image_key& src);
void bgrxx_and_yuv_to_mono8(transform_plan& out, const image_key& dst, const image_key& src);
void bayer8_to_mono8(transform_plan& out, const image_key& dst, const image_key& src);
void bayerxx_to_mono8(transform_plan& out, const image_key& dst, const image_key& src);
void bayerxx_to_mono16(transform_plan& out, const image_key& dst, const image_key& src);
void polarization_img_to_xx(transform_plan& out, const image_key& dst, const image_key& src);

void unary_by8(transform_plan& out, const image_key& img);
void unary_by1x(transform_plan& out, const image_key& img);
void unary_mono8or16(transform_plan& out, const image_key& img);
void unary_monoxx(transform_plan& out, const image_key& img);
void unary_yuv_packed(transform_plan& out, const image_key& img);

} // namespace planners
} // namespace img_pipe
