// The composite steps the planners name. A step that is not built yet is a
// null pointer: its plan is still made (flags and scratch are known), and
// the pipe runs such a plan like a missing one (copy fallback).
#pragma once

#include "img_pipe/bayer_steps.h"
#include "img_pipe/mono_yuv_steps.h"
#include "img_pipe/pwl_polarization_steps.h"
#include "img_pipe/transform_plan.h"

namespace img_pipe::steps {

// Binds the step names used in plans to the functions that do the work, so that a planner need not
// know which of the three step headers provides a step. The entries are compile-time constants:
// they hold no state and are set before any dynamic initialisation runs. Conversions are declared
// as transform_step and in-place work as transform_step_inplace, and a function whose signature no
// longer fits its pointer type stops the build here. Setting an entry to nullptr keeps its name
// usable for the planners.
inline constexpr transform_step transform_Mono8or16_to_Mono8or16 = &mono_yuv_steps::transform_Mono8or16_to_Mono8or16;
inline constexpr transform_step transform_MONO8_to_BGRx = &mono_yuv_steps::transform_MONO8_to_BGRx;
inline constexpr transform_step transform_MonoXX_to_Mono8or16 = &mono_yuv_steps::transform_MonoXX_to_Mono8or16;
inline constexpr transform_step transform_MonoXX_to_BGRA32 = &mono_yuv_steps::transform_MonoXX_to_BGRA32;
inline constexpr transform_step transform_MONO8_to_YUV411_planar = &mono_yuv_steps::transform_MONO8_to_YUV411_planar;
inline constexpr transform_step transform_MONOXX_to_YUV411_planar = &mono_yuv_steps::transform_MONOXX_to_YUV411_planar;
// Bayer sources are served by bayer_steps, whether the result is raw, colour or, further down,
// mono.
inline constexpr transform_step transform_by16_to_raw16 = &bayer_steps::transform_by16_to_raw16;
inline constexpr transform_step transform_by8_to_raw8 = &bayer_steps::transform_by8_to_raw8;
inline constexpr transform_step transform_by1x_to_raw16 = &bayer_steps::transform_by1x_to_raw16;
inline constexpr transform_step transform_by1x_to_by = &bayer_steps::transform_by1x_to_by;
inline constexpr transform_step transform_by8_to_out = &bayer_steps::transform_by8_to_out;
inline constexpr transform_step transform_by10or12or16_to_bgra64 = &bayer_steps::transform_by10or12or16_to_bgra64;
inline constexpr transform_step transform_by10or12or16_to_bgra32 = &bayer_steps::transform_by10or12or16_to_bgra32;
// The PWL steps share their home with the polarization step that closes this group.
inline constexpr transform_step transform_pwl_bayer_to_x = &pwl_polarization_steps::transform_pwl_bayer_to_x;
inline constexpr transform_step transform_pwl_to_float_image = &pwl_polarization_steps::transform_pwl_to_float_image;
// mono_yuv_steps also holds the steps for YUV and BGR sources, so look there for these as well as
// for the mono ones.
inline constexpr transform_step transform_yuv_to_yuv_via_yuv8p = &mono_yuv_steps::transform_yuv_to_yuv_via_yuv8p;
inline constexpr transform_step transform_yuv_to_bgr = &mono_yuv_steps::transform_yuv_to_bgr;
inline constexpr transform_step transform_yuv_packed_to_yuv_planar = &mono_yuv_steps::transform_yuv_packed_to_yuv_planar;
inline constexpr transform_step transform_bgr_to_bgr = &mono_yuv_steps::transform_bgr_to_bgr;
inline constexpr transform_step transform_bgra64_to_bgrXX = &mono_yuv_steps::transform_bgra64_to_bgrXX;
inline constexpr transform_step transform_BGRXX_and_YUV_to_MONO8 = &mono_yuv_steps::transform_BGRXX_and_YUV_to_MONO8;
inline constexpr transform_step transform_Bayer8_to_MONO8 = &bayer_steps::transform_Bayer8_to_MONO8;
inline constexpr transform_step transform_BayerXX_to_MONO8 = &bayer_steps::transform_BayerXX_to_MONO8;
inline constexpr transform_step transform_BayerXX_to_MONO16 = &bayer_steps::transform_BayerXX_to_MONO16;
inline constexpr transform_step transform_polarization_img_to_XX = &pwl_polarization_steps::transform_polarization_img_to_XX;

// The in-place steps work on a single image and belong to the plans made by find_unary_plan. There
// are five of them, as many as the in-place table has different planners.
inline constexpr transform_step_inplace transform_unary_by8 = &bayer_steps::transform_unary_by8;
inline constexpr transform_step_inplace transform_unary_by1x = &bayer_steps::transform_unary_by1x;
inline constexpr transform_step_inplace transform_unary_mono8or16 = &mono_yuv_steps::transform_unary_mono8or16;
inline constexpr transform_step_inplace transform_unary_MonoXX = &mono_yuv_steps::transform_unary_MonoXX;
inline constexpr transform_step_inplace transform_unary_yuv_packed = &mono_yuv_steps::transform_unary_yuv_packed;

} // namespace img_pipe::steps
