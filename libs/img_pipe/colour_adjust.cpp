// Colour-adjust matrix and its scalar helpers.
#include "img_pipe/colour_adjust.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/yuv16_fixed_point.h"
#include "img_pipe/yuv8_fixed_point.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace img_pipe {
namespace {

constexpr float rgb_to_yuv[9] = {0.299f, 0.587f, 0.114f, -0.173f, -0.339f, 0.512f, 0.512f, -0.427f, -0.084f};

// Units of 1/16: [phase][colour red, green, blue][feature].
constexpr float demosaic_weights[4][3][6] = {
    {{12, 0, -3, 0, 4, -3}, {8, 4, -2, 4, 0, -2}, {16, 0, 0, 0, 0, 0}},
    {{10, 0, 1, 8, -2, -2}, {12, 0, -1, 0, 2, -1}, {10, 8, -2, 0, -2, 1}},
    {{10, 8, -2, 0, -2, 1}, {12, 0, -1, 0, 2, -1}, {10, 0, 1, 8, -2, -2}},
    {{16, 0, 0, 0, 0, 0}, {8, 4, -2, 4, 0, -2}, {12, 0, -3, 0, 4, -3}},
};

float finite_or(float v, float fallback) noexcept
{
    return std::isfinite(v) ? v : fallback;
}

} // namespace

gain_offset brightness_contrast_gain(float brightness, float contrast) noexcept
{
    const float br = std::isnan(brightness) ? 0.0f : std::clamp(brightness, -1.0f, 1.0f);
    const float ct = std::isnan(contrast) ? 0.0f : std::clamp(contrast, -2.0f, 2.0f);
    if (ct > 0.0f)
        return {1.0f + ct, br - ct * 0.5f};
    if (ct < 0.0f)
        return {1.0f + ct * 0.5f, br - ct * 0.25f};
    return {1.0f, br};
}

chroma_rotation hue_saturation_rotation(float saturation, float hue) noexcept
{
    const float s = finite_or(saturation, 1.0f);
    const float h = finite_or(hue, 0.0f);
    const float angle = h * 3.1415927f;
    const float a = s * std::cos(angle);
    const float b = s * std::sin(angle);
    return {a, b, (1.0f - (a + b)) * 0.5f};
}

std::array<float, 9> mat3_mul(const float (&a)[9], const float (&b)[9]) noexcept
{
    std::array<float, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[static_cast<std::size_t>(3 * i + j)] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

namespace {

// Which colours the demosaic's weights make: RGB, the published YUV (YUV
// and mono outputs), or planar YUV that the YUV-to-RGB equation of its
// depth turns into an RGB output afterwards.
enum class colour_route { rgb, yuv, yuv8_for_rgb, yuv16_for_rgb };

struct colour_weights {
    std::array<float, 9> f;
    float offsets[3]; ///< in output units (scale)
};

using mat3d = std::array<double, 9>;

mat3d mat3d_mul(const mat3d& a, const mat3d& b) noexcept
{
    mat3d r{};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j)
            r[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return r;
}

mat3d mat3d_inverse(const mat3d& a) noexcept
{
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    return {(a[4] * a[8] - a[5] * a[7]) / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
            (a[5] * a[6] - a[3] * a[8]) / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
            (a[3] * a[7] - a[4] * a[6]) / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
}

mat3d published_rgb_to_yuv() noexcept
{
    mat3d a{};
    for (std::size_t i = 0; i < 9; ++i)
        a[i] = static_cast<double>(rgb_to_yuv[i]);
    return a;
}

// The way back from YUV to RGB: the inverse of rgb_to_yuv itself, in double
// precision, so that the round trip is the identity to far below one step
// of a 16-bit output. (A separately rounded backward table does not invert
// the forward one: its product with it moved a 16-bit grey by 0.14 % and
// leaked green into magenta.)
mat3d yuv_to_rgb() noexcept
{
    return mat3d_inverse(published_rgb_to_yuv());
}

// The planar-YUV-to-RGB equations the kernels compute (rows R, G, B;
// columns Y, U', V'), as real numbers.
mat3d yuv_equation(colour_route route) noexcept
{
    if (route == colour_route::yuv16_for_rgb) {
        constexpr double unit = 1.0 / (1 << yuv16_fraction_bits);
        return {1, 0, yuv16_red_v_factor * unit, 1, yuv16_green_u_factor * unit, yuv16_green_v_factor * unit,
                1, yuv16_blue_u_factor * unit, 0};
    }
    constexpr double unit = 1.0 / (1 << yuv8_to_bgr_fraction_bits);
    return {1, 0, yuv8_to_bgr_red_v * unit, 1, yuv8_to_bgr_green_u * unit, yuv8_to_bgr_green_v * unit,
            1, yuv8_to_bgr_blue_u * unit, 0};
}

// What the 16-bit planar YUV's luma carries above the colour's: the 16-bit
// equation truncates (Y plus its floored chroma term), so without it a
// colour came back up to two steps low. With 7/16 a grey keeps its level
// (its chroma terms are 0) and a colour inside the YUV range comes back
// within one step, the luma's and chroma's rounding to 16 bits included
// (at most 1/2 + 1.77/2 steps either way).
constexpr double yuv16_luma_lift = 7.0 / 16.0;

colour_weights colour_weights_of(const img_filter::transform::transform_params& p, colour_route route,
                                 float scale) noexcept
{
    const gain_offset go = brightness_contrast_gain(p.brightness, p.contrast);
    const chroma_rotation rot = hue_saturation_rotation(p.saturation, p.hue);
    const float c0 = std::fma(rot.a + rot.b, 0.5f, rot.c);

    const float d[9] = {finite_or(p.wb_gains[0], 0.0f), 0, 0, 0, finite_or(p.wb_gains[3], 0.0f), 0, 0, 0,
                        finite_or(p.wb_gains[2], 0.0f)};
    float t[9];
    if (p.color_matrix_enable != 0) {
        float m[9];
        for (int i = 0; i < 9; ++i)
            m[i] = finite_or(p.color_matrix[i], 0.0f);
        const std::array<float, 9> dm = mat3_mul(d, m);
        std::copy(dm.begin(), dm.end(), t);
    } else {
        std::copy(std::begin(d), std::end(d), t);
    }

    colour_weights out{};
    if (route == colour_route::yuv) {
        float c[9];
        for (int j = 0; j < 3; ++j) {
            const float Y = rgb_to_yuv[j];
            const float U = rgb_to_yuv[3 + j];
            const float V = rgb_to_yuv[6 + j];
            c[j] = go.gain * Y;
            c[3 + j] = rot.a * U + rot.b * V;
            c[6 + j] = rot.a * V + rot.b * U;
        }
        out.offsets[0] = go.offset * scale, out.offsets[1] = c0 * scale, out.offsets[2] = c0 * scale;
        out.f = mat3_mul(c, t);
        return out;
    }

    // RGB outputs. Neutral settings (gain 1, no offset, no chroma change)
    // leave the colours as they are: no trip through YUV at all.
    if (route == colour_route::rgb && go.gain == 1.0f && go.offset == 0.0f && rot.a == 1.0f && rot.b == 0.0f) {
        std::copy(std::begin(t), std::end(t), out.f.begin());
        return out;
    }
    const double a = rot.a, b = rot.b;
    const mat3d adjust{go.gain, 0, 0, 0, a, b, 0, b, a};
    mat3d td{};
    for (std::size_t i = 0; i < 9; ++i)
        td[i] = static_cast<double>(t[i]);

    if (route != colour_route::rgb) {
        // Planar YUV on its way to RGB: made with the exact inverse of the
        // equation that will convert it, so the two together leave colours
        // alone but for the luma gain and chroma mixing asked for. A grey
        // has no chroma at all here, so contrast and saturation keep it
        // grey. The chroma is centred on the equation's own centre (128 or
        // 32768); the mixing's centre c0 is 1/2 by construction.
        const bool wide = route == colour_route::yuv16_for_rgb;
        const mat3d colour = mat3d_mul(mat3d_mul(adjust, mat3d_inverse(yuv_equation(route))), td);
        for (std::size_t i = 0; i < 9; ++i)
            out.f[i] = static_cast<float>(colour[i]);
        const double centre = wide ? 32768.0 : 128.0;
        out.offsets[0] = static_cast<float>(static_cast<double>(go.offset) * scale + (wide ? yuv16_luma_lift : 0.0));
        out.offsets[1] = out.offsets[2] = static_cast<float>(centre);
        return out;
    }

    // Otherwise RGB -> YUV, luma gain and chroma mixing, and back through
    // the exact inverse, all in double precision and rounded once.
    const mat3d back = yuv_to_rgb();
    const mat3d colour = mat3d_mul(mat3d_mul(back, mat3d_mul(adjust, published_rgb_to_yuv())), td);
    for (std::size_t i = 0; i < 9; ++i)
        out.f[i] = static_cast<float>(colour[i]);
    // Brightness lifts every channel alike (an offset of luma alone); the
    // chroma mixing's centre, c0, against the neutral 0.5, goes back
    // through the inverse.
    const double chroma_offset = static_cast<double>(c0) - 0.5;
    for (std::size_t ch = 0; ch < 3; ++ch)
        out.offsets[ch] = static_cast<float>(static_cast<double>(go.offset) +
                                             (back[3 * ch + 1] + back[3 * ch + 2]) * chroma_offset) *
                          scale;
    return out;
}

colour_route colour_route_of(const img_filter::transform::transform_params& p, uint32_t dst_fourcc) noexcept
{
    if (p.yuv_for_rgb != 0) {
        if (dst_fourcc == gds_helper::make_fourcc('Y', 'U', '8', 'p'))
            return colour_route::yuv8_for_rgb;
        if (dst_fourcc == gds_helper::make_fourcc('Y', 'U', 'G', 'p'))
            return colour_route::yuv16_for_rgb;
    }
    const img::fourcc_format_info info = img::get_fourcc_format_info(dst_fourcc);
    return info.is_yuv != 0 || info.is_mono != 0 ? colour_route::yuv : colour_route::rgb;
}

} // namespace

std::array<float, 9> color_adjust_colour_weights_for_format(const img_filter::transform::transform_params& p,
                                                            uint32_t dst_fourcc) noexcept
{
    return colour_weights_of(p, colour_route_of(p, dst_fourcc), 1.0f).f;
}

namespace {

void fill_coefficients(color_adjust_coefficients& out, const colour_weights& cw) noexcept
{
    const std::array<float, 9>& f = cw.f;
    std::memset(&out, 0, sizeof out);
    for (int k = 0; k < 4; ++k) {
        for (int ch = 0; ch < 3; ++ch) {
            for (int feature = 0; feature < 6; ++feature)
                out.phase[k][6 * ch + feature] =
                    (f[static_cast<std::size_t>(3 * ch)] * demosaic_weights[k][0][feature] +
                     f[static_cast<std::size_t>(3 * ch + 1)] * demosaic_weights[k][1][feature] +
                     f[static_cast<std::size_t>(3 * ch + 2)] * demosaic_weights[k][2][feature]) *
                    0.0625f;
            out.phase[k][18 + ch] = cw.offsets[ch];
        }
    }
}

} // namespace

void build_color_adjust_matrix(color_adjust_coefficients& out, const img_filter::transform::transform_params& p,
                               bool yuv_path, float scale) noexcept
{
    fill_coefficients(out, colour_weights_of(p, yuv_path ? colour_route::yuv : colour_route::rgb, scale));
}

void build_color_adjust_matrix_for_format(color_adjust_coefficients& out,
                                          const img_filter::transform::transform_params& p, uint32_t dst_fourcc,
                                          float scale) noexcept
{
    fill_coefficients(out, colour_weights_of(p, colour_route_of(p, dst_fourcc), scale));
}

} // namespace img_pipe
