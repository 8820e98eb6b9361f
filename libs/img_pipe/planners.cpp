// Steps, flags and scratch sizes of the thirty planners.
#include "img_pipe/planners.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/plan_steps.h"

#include <algorithm>
#include <initializer_list>

namespace img_pipe::planners {
namespace {

using pixel_access::is_any;

using gds_helper::make_fourcc;

// Sizes at the destination's width and height.
struct sizer {
    int32_t w;
    int32_t h;
    uint64_t size(const char (&f)[5]) const noexcept { return scratch_granule(img_size(make_fourcc(f), w, h)); }
    int64_t raw_size(uint32_t f) const noexcept { return img_size(f, w, h); }
    int64_t fix() const noexcept { return pixelfix_scratch_size(w, h); }
    int64_t line(uint32_t f) const noexcept { return unpack_line_buffer_size(f, w); }
};

sizer at(const image_key& key) noexcept
{
    return {key.width, key.height};
}

void set_flags(transform_plan& out, std::initializer_list<int> flags) noexcept
{
    for (int f : flags)
        out.step_flags[f] = 1;
}

void set_flag_range(transform_plan& out, int first, int last) noexcept
{
    for (int f = first; f <= last; ++f)
        out.step_flags[f] = 1;
}

uint64_t mono8_to_bgrx_scratch(const image_key& dst) noexcept
{
    const sizer s = at(dst);
    return scratch_granule(std::max({s.fix(), s.line(dst.fourcc), s.raw_size(make_fourcc("Y800"))})) +
           2 * s.size("Y800");
}

uint64_t by8_to_out_scratch(const image_key& dst, const image_key& src) noexcept
{
    const sizer s = at(dst);
    return scratch_granule(s.line(dst.fourcc)) + 2 * s.size("YU8p") + scratch_granule(src.size);
}

} // namespace

void mono8or16_to_mono8or16(transform_plan& out, const image_key& dst, const image_key& src)
{
    const sizer s = at(dst);
    out.step = steps::transform_Mono8or16_to_Mono8or16;
    set_flag_range(out, 3, 6);
    out.scratch_size = scratch_granule(std::max(s.fix(), s.line(dst.fourcc))) + scratch_granule(src.size);
}

void mono8_to_bgrx(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_MONO8_to_BGRx;
    set_flag_range(out, 3, 6);
    out.scratch_size = mono8_to_bgrx_scratch(dst);
}

void monoxx_to_mono8or16(transform_plan& out, const image_key& dst, const image_key&)
{
    const sizer s = at(dst);
    out.step = steps::transform_MonoXX_to_Mono8or16;
    set_flag_range(out, 3, 6);
    out.scratch_size =
        scratch_granule(s.fix()) + scratch_granule(s.line(dst.fourcc)) + scratch_granule(s.raw_size(dst.fourcc));
}

void monoxx_to_bgra32(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_MonoXX_to_BGRA32;
    set_flag_range(out, 3, 6);
    out.scratch_size = mono8_to_bgrx_scratch(dst) + at(dst).size("Y800");
}

void mono8_to_yuv411_planar(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_MONO8_to_YUV411_planar;
    set_flag_range(out, 3, 6);
    out.scratch_size = mono8_to_bgrx_scratch(dst);
}

void monoxx_to_yuv411_planar(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_MONOXX_to_YUV411_planar;
    set_flag_range(out, 3, 6);
    out.scratch_size = mono8_to_bgrx_scratch(dst) + at(dst).size("Y800");
}

void by16_to_raw16(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_by16_to_raw16;
    set_flags(out, {1});
}

void by8_to_raw8(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_by8_to_raw8;
    set_flags(out, {1});
}

void by1x_to_raw16(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_by1x_to_raw16;
    set_flags(out, {1});
    out.scratch_size = scratch_granule(at(dst).raw_size(dst.fourcc));
}

void by1x_to_by(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_by1x_to_by;
    set_flags(out, {1});
}

void by8_to_out(transform_plan& out, const image_key& dst, const image_key& src)
{
    out.step = steps::transform_by8_to_out;
    set_flag_range(out, 0, 6);
    out.scratch_size = by8_to_out_scratch(dst, src);
}

void by10or12or16_to_bgra64(transform_plan& out, const image_key& dst, const image_key&)
{
    const sizer s = at(dst);
    out.step = steps::transform_by10or12or16_to_bgra64;
    set_flag_range(out, 0, 6);
    out.scratch_size = scratch_granule(s.line(dst.fourcc)) + 2 * s.size("YUGp");
}

void by10or12or16_to_bgra32(transform_plan& out, const image_key& dst, const image_key& src)
{
    out.step = steps::transform_by10or12or16_to_bgra32;
    set_flag_range(out, 0, 6);
    out.scratch_size = by8_to_out_scratch(dst, src) + at(dst).size("BA81");
}

void pwl_bayer_to_x(transform_plan& out, const image_key& dst, const image_key& src)
{
    by8_to_out(out, dst, src);
    out.step = steps::transform_pwl_bayer_to_x;
    set_flags(out, {1, 6, 9});
    out.scratch_size += at(dst).size("RGf0") + at(dst).size("RGGB");
}

void pwl_to_float_image(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_pwl_to_float_image;
    set_flags(out, {1});
}

void yuv_to_yuv_via_yuv8p(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_yuv_to_yuv_via_yuv8p;
    set_flags(out, {2, 3, 4});
    out.scratch_size = 2 * at(dst).size("YU8p");
}

void yuv_to_bgr(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_yuv_to_bgr;
}

void yuv_packed_to_yuv_planar(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_yuv_packed_to_yuv_planar;
}

void bgr_to_bgr(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_bgr_to_bgr;
}

void bgra64_to_bgrxx(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_bgra64_to_bgrXX;
}

void bgrxx_and_yuv_to_mono8(transform_plan& out, const image_key&, const image_key&)
{
    out.step = steps::transform_BGRXX_and_YUV_to_MONO8;
}

void bayer8_to_mono8(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_Bayer8_to_MONO8;
    out.scratch_size = at(dst).size("BGR3");
}

void bayerxx_to_mono8(transform_plan& out, const image_key& dst, const image_key&)
{
    out.step = steps::transform_BayerXX_to_MONO8;
    out.scratch_size = at(dst).size("BGR3") + at(dst).size("RAW1");
}

void bayerxx_to_mono16(transform_plan& out, const image_key& dst, const image_key& src)
{
    out.step = steps::transform_BayerXX_to_MONO16;
    out.scratch_size = is_any(src.fourcc, {"BA16", "GB16", "BG16", "RG16"}) ? 0 : at(dst).size("RAW2");
}

void polarization_img_to_xx(transform_plan& out, const image_key& dst, const image_key& src)
{
    const sizer s = at(dst);
    if (dst.fourcc == make_fourcc("BGR4")) {
        if (src.fourcc == make_fourcc("P280")) {
            out.step = steps::transform_polarization_img_to_XX;
            set_flags(out, {7});
            out.scratch_size = s.size("ADp1") + 2 * s.size("BGR4") + s.size("ADC1");
        } else if (src.fourcc == make_fourcc("P180")) {
            out.step = steps::transform_polarization_img_to_XX;
            set_flags(out, {8});
            out.scratch_size = s.size("ADp1") + s.size("Y800");
        } else {
            out = transform_plan{};
        }
        return;
    }
    out.step = steps::transform_polarization_img_to_XX;
    const uint64_t base =
        is_any(src.fourcc, {"P1CP", "P1Cp", "P2CP", "P2Cp"}) ? at(src).size("Y16 ") : 0;
    if (dst.fourcc == make_fourcc("ADC1"))
        out.scratch_size = base + s.size("ADp1") + 2 * s.size("BGR4");
    else if (dst.fourcc == make_fourcc("ADC2"))
        out.scratch_size = base + s.size("ADp2") + 2 * s.size("RGB6");
    else
        out.scratch_size = base;
}

void unary_by8(transform_plan& out, const image_key& img)
{
    const sizer s = at(img);
    out.step_inplace = steps::transform_unary_by8;
    set_flag_range(out, 0, 6);
    out.scratch_size = scratch_granule(s.line(img.fourcc)) + 2 * s.size("YU8p") +
                       scratch_granule(s.raw_size(img.fourcc)) + s.size("BGR3");
}

void unary_by1x(transform_plan& out, const image_key& img)
{
    const sizer s = at(img);
    out.step_inplace = steps::transform_unary_by1x;
    set_flag_range(out, 0, 6);
    out.scratch_size = 2 * s.size("YUGp") + s.size("BG16") + scratch_granule(s.line(make_fourcc("BG16"))) +
                       s.size("RGB6");
}

void unary_mono8or16(transform_plan& out, const image_key& img)
{
    const sizer s = at(img);
    out.step_inplace = steps::transform_unary_mono8or16;
    set_flag_range(out, 3, 6);
    out.scratch_size = scratch_granule(std::max(s.fix(), s.line(img.fourcc))) + scratch_granule(s.raw_size(img.fourcc));
}

void unary_monoxx(transform_plan& out, const image_key& img)
{
    const sizer s = at(img);
    out.step_inplace = steps::transform_unary_MonoXX;
    set_flag_range(out, 3, 6);
    out.scratch_size = scratch_granule(s.fix()) + 2 * s.size("Y16 ");
}

void unary_yuv_packed(transform_plan& out, const image_key& img)
{
    const sizer s = at(img);
    out.step_inplace = steps::transform_unary_yuv_packed;
    set_flag_range(out, 2, 6);
    out.scratch_size = scratch_granule(s.line(img.fourcc)) + 2 * s.size("YU8p");
}

} // namespace img_pipe::planners
