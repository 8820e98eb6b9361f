// The colour processing of the matrix demosaic folded into one linear pass:
// white-balance gains, the user colour matrix, YUV with luma gain and chroma
// mixing, and for colour outputs the way back to RGB, combined with the
// interpolation weights of the four Bayer phases. Also the two scalar
// helpers the per-pixel adjustment kernels use. Pure functions.
#pragma once

#include "img_pipe/transform_params.h"

#include <array>
#include <cstdint>

namespace img_pipe {

/// Four phase blocks (blue site, green in a blue row, green in a red row,
/// red site) of 21 floats: w[ch][0..5] for channels 0, 1, 2, then the three
/// offsets in output units. (The vector edge demosaic has a coefficient
/// record of its own, which is why this one is named after its builder.)
struct color_adjust_coefficients {
    float phase[4][21];
};

struct gain_offset {
    float gain = 1.0f;
    float offset = 0.0f;
};

struct chroma_rotation {
    float a = 1.0f;
    float b = 0.0f;
    float c = 0.0f;
};

/// brightness in [-1, 1] and contrast in [-2, 2] (clamped; a value that is
/// not a number counts as 0) to x*gain + offset pivoting around mid-level.
gain_offset brightness_contrast_gain(float brightness, float contrast) noexcept;

/// a = saturation*cos(hue*pi), b = saturation*sin(hue*pi),
/// c = (1 - (a + b))*0.5. A value that is not finite counts as neutral
/// (saturation 1, hue 0).
chroma_rotation hue_saturation_rotation(float saturation, float hue) noexcept;

/// Row-major A x B.
std::array<float, 9> mat3_mul(const float (&a)[9], const float (&b)[9]) noexcept;

/// The colour part of the coefficients below: row-major [output channel]
/// [colour red, green, blue], the weight of each interpolated colour in
/// each output channel (white balance, colour matrix, luma gain and chroma
/// mixing), before the interpolation weights of a phase are folded in.
/// Gains and matrix entries that are not finite count as 0. For the path of
/// the destination format (as build_color_adjust_matrix_for_format picks it).
std::array<float, 9> color_adjust_colour_weights_for_format(const img_filter::transform::transform_params& p,
                                                            uint32_t dst_fourcc) noexcept;

/// The coefficients for the YUV path (channels Y, U, V) or the RGB path;
/// scale is the output full scale (255 or 65535). Gains and matrix entries
/// that are not finite count as 0.
void build_color_adjust_matrix(color_adjust_coefficients& out, const img_filter::transform::transform_params& p,
                               bool yuv_path, float scale) noexcept;

/// The YUV path for YUV and mono destinations, the RGB path otherwise.
void build_color_adjust_matrix_for_format(color_adjust_coefficients& out,
                                          const img_filter::transform::transform_params& p, uint32_t dst_fourcc,
                                          float scale) noexcept;

} // namespace img_pipe
