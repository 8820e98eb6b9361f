// Composite steps for mono, YUV and colour sources.
#include "img_pipe/mono_yuv_steps.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/adjustment_passes.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/profiler.h"
#include "img_pipe/transform_state.h"

#include <optional>
#include <utility>

namespace img_pipe::mono_yuv_steps {
namespace {

using gds_helper::make_fourcc;
using passes::apply_sharpness_denoise;
using passes::apply_yXX_mono_inplace_params;
using passes::needs_sharpening;

// A scratch image, or nothing when the arena cannot hold it: the step then
// stops, as when a kernel is missing.
std::optional<img::img_descriptor> scratch_image(transform_state& state, uint32_t fourcc, int32_t width,
                                                 int32_t height) noexcept
{
    // Failure shows up as a null plane 0, which this helper turns into an empty optional, so
    // callers test one thing before they touch pixels.
    img::img_descriptor image = state.make_scratch_image(fourcc, width, height);
    if (image.planes[0].data == nullptr)
        return std::nullopt;
    return image;
}

// The copy takes the source's format and size, so copy_image moves like to like. When the arena is
// full the empty optional is passed on and nothing is copied.
std::optional<img::img_descriptor> scratch_copy(transform_state& state, const img::img_descriptor& src) noexcept
{
    auto copy = scratch_image(state, src.fourcc, src.width, src.height);
    if (copy)
        copy_image(*copy, src);
    return copy;
}

// The mono adjustments on the source, or on a copy of it when the caller
// asked to keep the source intact.
std::optional<img::img_descriptor> adjusted_mono_source(transform_state& state, const img::img_descriptor& src,
                                                        const transform_pipe_params& params, transform_result& result)
{
    // With no mono adjustment requested the result is the source's own descriptor, so callers may
    // read through it but must not write.
    if (!needs_mono_processing(params))
        return src;
    std::optional<img::img_descriptor> p = src;
    // Without stripe_preserve_source the adjustments overwrite the caller's source pixels: the
    // const on src covers the descriptor, not the memory its planes point to.
    if ((src.stripe_flags & img::stripe_preserve_source) != 0)
        p = scratch_copy(state, src);
    if (p)
        apply_yXX_mono_inplace_params(state, *p, params, result);
    return p;
}

// Runs adjust, sharpen, convert in that order, because the mono passes need the image while it is
// still mono. Each stage may be skipped, and a failed scratch image ends the step before anything
// is written to dst.
void mono8_to_colour_or_planar(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                               const transform_pipe_params& params, transform_result& result)
{
    const std::optional<img::img_descriptor> p = adjusted_mono_source(state, src, params, result);
    if (!p)
        return;
    // r names whichever image the conversion will read: the adjusted source, or the sharpened
    // scratch image that replaces it below.
    img::img_descriptor r = *p;
    if (needs_sharpening(params)) {
        const auto sharpened = scratch_image(state, p->fourcc, p->width, p->height);
        if (!sharpened)
            return;
        apply_sharpness_denoise(state, *sharpened, *p, params);
        r = *sharpened;
    }
    // A "YV12" destination is written through an "I420" view of the same memory, so one planar
    // conversion serves both formats.
    functions::transform_image(state, yv12_as_i420(dst), r);
}

// Converts a wider mono source to "Y800" in the arena first, so the
// adjustments never touch the source.
std::optional<img::img_descriptor> as_mono8(transform_state& state, const img::img_descriptor& src)
{
    // Already 8-bit, so no arena space is spent. The result then aliases the source, and
    // adjusted_mono_source still decides whether it has to be copied.
    if (src.fourcc == make_fourcc("Y800"))
        return src;
    auto mono8 = scratch_image(state, make_fourcc("Y800"), src.width, src.height);
    // A failed conversion gives no image, which keeps the caller from adjusting and showing
    // scratch memory that was never filled.
    if (mono8 && !functions::transform_image(state, *mono8, src))
        return std::nullopt;
    return mono8;
}

// Neutral is 0 for brightness, contrast, hue, sharpness and denoise but 1 for saturation and
// gamma. The float comparisons are exact, so a saturation of 1.001 already counts as a request.
// Tone mapping is not looked at here.
bool yuv_adjustment_requested(const transform_pipe_params& p) noexcept
{
    return p.brightness != 0 || p.contrast != 0 || p.saturation != 1.0f || p.hue != 0.0f || p.sharpness != 0 ||
           p.denoise != 0 || p.gamma != 1.0f;
}

// Adjusts a "YU8p" image and converts it into dst; tone_map decides
// whether its luma is tone-mapped first.
void adjust_yuv8p_into(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& yuv8p,
                       const transform_pipe_params& params, transform_result& result, bool tone_map)
{
    // The order matters: tone mapping, then the YUV parameters, then brightness, contrast and
    // gamma, each working on the previous one's result. All of them write into yuv8p itself, so
    // callers pass a scratch image and never their source.
    if (tone_map)
        passes::apply_tonemapping(state, yuv8p, params, result);
    passes::apply_img_yuvp_params(state, yuv8p, params);
    passes::apply_brightness_contrast_gamma(state, yuv8p, params);
    if (needs_sharpening(params)) {
        // Sharpening reads one image and writes another, hence a second "YU8p" image. If the arena
        // cannot supply it, dst is left unwritten.
        const auto sharpened = scratch_image(state, make_fourcc("YU8p"), yuv8p.width, yuv8p.height);
        if (!sharpened)
            return;
        apply_sharpness_denoise(state, *sharpened, yuv8p, params);
        functions::transform_image(state, dst, *sharpened);
        return;
    }
    functions::transform_image(state, dst, yuv8p);
}

} // namespace

// Only the descriptor changes: planes {Y, V, U} are listed as {Y, U, V} and no pixel moves.
// Writing through the view therefore fills the original image, which lets it serve for
// destinations as well as sources.
img::img_descriptor yv12_as_i420(const img::img_descriptor& image) noexcept
{
    if (image.fourcc != make_fourcc("YV12"))
        return image;
    img::img_descriptor view = image;
    view.fourcc = make_fourcc("I420");
    std::swap(view.planes[1], view.planes[2]);
    return view;
}

// Without sharpening, the pixels are copied first and adjusted in dst, so the source stays intact
// whatever its flags say. With sharpening, the adjustments run on the source or its copy and the
// sharpening pass itself fills dst, which saves an intermediate image.
void transform_Mono8or16_to_Mono8or16(transform_state& state, dst_image dst, src_image src,
                                      const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_Mono8or16_to_Mono8or16");
    if (!needs_sharpening(params)) {
        copy_image(dst, src);
        apply_yXX_mono_inplace_params(state, dst, params, result);
        return;
    }
    if (const auto p = adjusted_mono_source(state, src, params, result))
        apply_sharpness_denoise(state, dst, *p, params);
}

void transform_MONO8_to_BGRx(transform_state& state, dst_image dst, src_image src, const transform_pipe_params& params,
                             transform_result& result)
{
    profiler_scope scope("transform_MONO8_to_BGRx");
    mono8_to_colour_or_planar(state, dst, src, params, result);
}

void transform_MONO8_to_YUV411_planar(transform_state& state, dst_image dst, src_image src,
                                      const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_MONO8_to_YUV411_planar");
    mono8_to_colour_or_planar(state, dst, src, params, result);
}

// The conversion to "Y800" comes first, then the 8-bit step does the adjusting, sharpening and
// colour conversion. An empty result from as_mono8 leaves dst untouched.
void transform_MonoXX_to_BGRA32(transform_state& state, dst_image dst, src_image src,
                                const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_MonoXX_to_BGRA32");
    if (const auto p = as_mono8(state, src))
        transform_MONO8_to_BGRx(state, dst, *p, params, result);
}

// Converts unconditionally, without as_mono8's shortcut for "Y800", so the image handed to the
// 8-bit step is in the arena and the source is only read.
void transform_MONOXX_to_YUV411_planar(transform_state& state, dst_image dst, src_image src,
                                       const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_MONOXX_to_YUV411_planar");
    auto mono8 = scratch_image(state, make_fourcc("Y800"), src.width, src.height);
    if (mono8 && functions::transform_image(state, *mono8, src))
        transform_MONO8_to_YUV411_planar(state, dst, *mono8, params, result);
}

void transform_MonoXX_to_Mono8or16(transform_state& state, dst_image dst, src_image src,
                                   const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_MonoXX_to_Mono8or16");
    const bool sharpen = needs_sharpening(params);
    // Without sharpening p is dst's own descriptor, so the conversion and the adjustments work
    // directly in the destination. With it, they work in a scratch image of dst's format and the
    // sharpening pass writes dst.
    std::optional<img::img_descriptor> p = dst;
    if (sharpen)
        p = scratch_image(state, dst.fourcc, dst.width, dst.height);
    if (!p || !functions::transform_image(state, *p, src))
        return;
    apply_yXX_mono_inplace_params(state, *p, params, result);
    if (sharpen)
        apply_sharpness_denoise(state, dst, *p, params);
}

void transform_yuv_to_yuv_via_yuv8p(transform_state& state, dst_image dst, src_image src,
                                    const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_yuv_to_yuv_via_yuv8p");
    // Nothing to adjust means a plain copy, which avoids the round trip through "YU8p" and its
    // scratch image.
    if (!yuv_adjustment_requested(params)) {
        copy_image(dst, src);
        return;
    }
    const auto p = scratch_image(state, make_fourcc("YU8p"), src.width, src.height);
    // Passes false for tone_map, so luma is not tone-mapped on this path, unlike in
    // transform_unary_yuv_packed.
    if (p && functions::transform_image(state, *p, src))
        adjust_yuv8p_into(state, dst, *p, params, result, false);
}

// Only converts: the adjustment parameters are not read. The source is the side that may be "YV12"
// here, so the view is taken of src.
void transform_yuv_to_bgr(transform_state& state, dst_image dst, src_image src, const transform_pipe_params&,
                          transform_result&)
{
    profiler_scope scope("transform_yuv_to_bgr");
    functions::transform_image(state, dst, yv12_as_i420(src));
}

// The mirror case of transform_yuv_to_bgr: the destination may be "YV12", so the view is taken of
// dst.
void transform_yuv_packed_to_yuv_planar(transform_state& state, dst_image dst, src_image src,
                                        const transform_pipe_params&, transform_result&)
{
    profiler_scope scope("transform_yuv_packed_to_yuv_planar");
    functions::transform_image(state, yv12_as_i420(dst), src);
}

void transform_bgra64_to_bgrXX(transform_state& state, dst_image dst, src_image src, const transform_pipe_params&,
                               transform_result&)
{
    profiler_scope scope("transform_bgra64_to_bgrXX");
    functions::transform_image(state, dst, src);
}

void transform_BGRXX_and_YUV_to_MONO8(transform_state& state, dst_image dst, src_image src,
                                      const transform_pipe_params&, transform_result&)
{
    profiler_scope scope("transform_BGRXX_and_YUV_to_MONO8");
    functions::transform_image(state, dst, src);
}

// Needs no kernel and no arena, since the pixels are copied as they are and no adjustment is
// applied.
void transform_bgr_to_bgr(transform_state&, dst_image dst, src_image src, const transform_pipe_params&,
                          transform_result&)
{
    profiler_scope scope("transform_bgr_to_bgr");
    copy_image(dst, src);
}

void transform_unary_mono8or16(transform_state& state, img::img_descriptor& image, const transform_pipe_params& params,
                               transform_result& result)
{
    profiler_scope scope("transform_unary_mono8or16");
    if (!needs_sharpening(params)) {
        apply_yXX_mono_inplace_params(state, image, params, result);
        return;
    }
    // The image is both input and output, so sharpening needs a separate source: the copy is
    // adjusted and the result is written back over the image. If the copy fails, the image keeps
    // its old content, without even the adjustments.
    const auto p = scratch_copy(state, image);
    if (!p)
        return;
    apply_yXX_mono_inplace_params(state, *p, params, result);
    apply_sharpness_denoise(state, image, *p, params);
}

// Works as a round trip: the image is widened to "Y16 ", adjusted there, and converted back into
// itself. Until that last conversion the image is only read, so an early return leaves it as it
// was.
void transform_unary_MonoXX(transform_state& state, img::img_descriptor& image, const transform_pipe_params& params,
                            transform_result& result)
{
    profiler_scope scope("transform_unary_MonoXX");
    const auto p = scratch_image(state, make_fourcc("Y16 "), image.width, image.height);
    if (!p || !functions::transform_image(state, *p, image))
        return;
    apply_yXX_mono_inplace_params(state, *p, params, result);
    if (!needs_sharpening(params)) {
        functions::transform_image(state, image, *p);
        return;
    }
    // A second "Y16 " image receives the sharpened result, because p is the sharpening pass's
    // input.
    const auto q = scratch_image(state, make_fourcc("Y16 "), image.width, image.height);
    if (!q)
        return;
    apply_sharpness_denoise(state, *q, *p, params);
    functions::transform_image(state, image, *q);
}

void transform_unary_yuv_packed(transform_state& state, img::img_descriptor& image, const transform_pipe_params& params,
                                transform_result& result)
{
    profiler_scope scope("transform_unary_yuv_packed");
    const auto l = scratch_image(state, make_fourcc("YU8p"), image.width, image.height);
    // The image is fully read into l before adjust_yuv8p_into writes it, so using it as source and
    // destination is sound. Here the luma is tone-mapped first.
    if (l && functions::transform_image(state, *l, image))
        adjust_yuv8p_into(state, image, *l, params, result, true);
}

} // namespace img_pipe::mono_yuv_steps
