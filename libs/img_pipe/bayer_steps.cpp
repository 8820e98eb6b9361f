// Bayer composite steps. Scratch images come from the state's arena in the
// order the planners sized them; a scratch image the arena cannot hold, or
// a conversion that finds no kernel, ends the step with the destination
// untouched, so unwritten scratch never reaches an output.
#include "img_pipe/bayer_steps.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/adjustment_passes.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/profiler.h"
#include "img_pipe/transform_state.h"

#include <algorithm>
#include <utility>

namespace img_pipe::bayer_steps {
namespace {

using gds_helper::make_fourcc;
using pixel_access::is_any;

// Arena exhaustion shows up as a null first plane, so each scratch image in the steps below passes
// this test before it is read or written.
bool has_pixels(const img::img_descriptor& img) noexcept
{
    return img.planes[0].data != nullptr;
}

// Limits a gain to 0..4: 5.5 becomes 4 and -1 becomes 0. The test is written as g > 0 so that a
// NaN, which fails every comparison, also ends up as 0 instead of passing through std::min.
float clamp_gain(float g) noexcept
{
    return g > 0.0f ? std::min(g, 4.0f) : 0.0f;
}

// With white balance off, the gains keep the record's own defaults and the caller's values are not
// read.
functions::whitebalance_settings wb_record(const transform_pipe_params& params) noexcept
{
    functions::whitebalance_settings wb;
    wb.wb_enable = params.wb_enable;
    if (params.wb_enable != 0)
        for (int c = 0; c < 4; ++c)
            wb.wb_gains[c] = clamp_gain(params.wb_gains[c]);
    return wb;
}

// Works in place: only the descriptor is copied, so the pixels behind the const img do change.
// Callers must first make sure that img may be written, by smoothing or copying into another
// buffer where the source has to survive.
void white_balance(transform_state& state, const img::img_descriptor& img, const transform_pipe_params& params)
{
    img::img_descriptor target = img;
    functions::apply_bayer_whitebalance(state, target, wb_record(params));
}

// Carries over the only settings the edge demosaic receives: green smoothing and the colour
// matrix. Anything else, such as gamma or saturation, has to select a matrix route, because it
// would be lost here without notice.
transform_params edge_record(const transform_pipe_params& params) noexcept
{
    transform_params p;
    p.green_smoothing = params.green_smoothing;
    p.color_matrix_enable = params.color_matrix_enable;
    std::copy(std::begin(params.color_matrix), std::end(params.color_matrix), p.color_matrix);
    return p;
}

// The neutral settings are saturation 1 and hue, brightness and contrast 0, compared exactly, so a
// saturation of 1.001 already counts as an adjustment. Gamma and sharpening are left out because
// callers test them separately: they need a YUV intermediate, while these settings do not.
bool colour_adjustments(const transform_pipe_params& params) noexcept
{
    return params.saturation != 1.0f || params.hue != 0.0f || params.brightness != 0 || params.contrast != 0;
}

// Kernels see "YV12" as "I420" with the chroma planes exchanged.
img::img_descriptor yv12_view(const img::img_descriptor& img) noexcept
{
    if (img.fourcc != make_fourcc("YV12"))
        return img;
    // Only the descriptor changes; no pixel moves. Swapping whole plane entries keeps each pitch
    // with its pointer, so a kernel writing "I420" puts each chroma plane where "YV12" expects it.
    img::img_descriptor view = img;
    view.fourcc = make_fourcc("I420");
    std::swap(view.planes[1], view.planes[2]);
    return view;
}

// Looks up a kernel by the two rule keys without running it, so callers can pass descriptors with
// null data to ask about an image they have not allocated yet.
bool has_matrix_kernel(const transform_state& state, const img::img_descriptor& dst,
                       const img::img_descriptor& src) noexcept
{
    return find_set_op(&kernel_set::get_matrix_op, state.kernel_sets(), rule_key(dst), rule_key(src)) != nullptr;
}

bool has_edge_kernel(const transform_state& state, const img::img_descriptor& dst,
                     const img::img_descriptor& src) noexcept
{
    return find_set_op(&kernel_set::get_edge_op, state.kernel_sets(), rule_key(dst), rule_key(src)) != nullptr;
}

// Takes only the width and height from size_of; the format comes from fourcc. The result must be
// checked with has_pixels before use.
img::img_descriptor scratch_like(transform_state& state, uint32_t fourcc, const img::img_descriptor& size_of) noexcept
{
    return state.make_scratch_image(fourcc, size_of.width, size_of.height);
}

// Describes n bytes of scratch as an image of the format and size.
img::img_descriptor describe(uint8_t* data, uint32_t fourcc, int32_t w, int32_t h) noexcept
{
    // With null data this gives a probe for the kernel lookups, which must never be handed to a
    // conversion.
    return img::make_img_descriptor(fourcc, w, h, img_size(fourcc, w, h), data);
}

} // namespace

// The listed codes cover three phases, and whatever is left falls through to "GBRG". A new code of
// another phase must therefore be added to its list, or its colours are read at the wrong sites.
uint32_t bayer8_of(uint32_t f) noexcept
{
    if (is_any(f, {"BA81", "BG10", "BG12", "BG16", "BGAp", "BGAP", "BGCp", "BGCP", "BGDP", "BGf0"}))
        return make_fourcc("BA81");
    if (is_any(f, {"GRBG", "BA10", "BA12", "BA16", "GRAp", "GRAP", "GRCp", "GRCP", "GRDP", "BAf0"}))
        return make_fourcc("GRBG");
    if (is_any(f, {"RGGB", "RG10", "RG12", "RG16", "RGAp", "RGAP", "RGCp", "RGCP", "RGDP", "RGf0", "PWL1", "PWL2",
                   "PWL3"}))
        return make_fourcc("RGGB");
    return make_fourcc("GBRG");
}

// Goes through the 8-bit code so that both functions agree on the phase: "BG12" gives "BA81" and
// then "BG16", while "BA10" gives "GRBG" and then "BA16".
uint32_t bayer16_of(uint32_t f) noexcept
{
    const uint32_t b8 = bayer8_of(f);
    if (b8 == make_fourcc("BA81"))
        return make_fourcc("BG16");
    if (b8 == make_fourcc("GRBG"))
        return make_fourcc("BA16");
    if (b8 == make_fourcc("RGGB"))
        return make_fourcc("RG16");
    return make_fourcc("GB16");
}

// Picks a demosaic route, checks that its kernel exists, obtains raw samples it may modify,
// applies white balance and tone mapping to them in place, and only then writes dst. Without green
// smoothing or the preserve flag, the in-place passes alter src itself.
void transform_bayer8_to_bgr_helper(transform_state& state, const img::img_descriptor& dst,
                                    const img::img_descriptor& src, const transform_pipe_params& params,
                                    transform_result& result, bool wb_done, bool skip_tonemap)
{
    profiler_scope scope("transform_bayer8_to_bgr_helper");
    enum class path { edge, matrix_direct, matrix_yuv };
    const bool sharpen = passes::needs_sharpening(params);
    const bool gamma = params.gamma != 1.0f;
    // The edge route is the default and the most limited. Gamma or sharpening force the planar YUV
    // intermediate; colour adjustments alone, a planar destination or force_color_path need just
    // the matrix kernel. For example, saturation 1.2 with gamma 1 goes matrix_direct, and the same
    // saturation with gamma 2.2 goes matrix_yuv.
    path route = path::edge;
    if (colour_adjustments(params))
        route = sharpen || gamma ? path::matrix_yuv : path::matrix_direct;
    else if (sharpen || gamma)
        route = path::matrix_yuv;
    else if (is_any(dst.fourcc, {"I420", "YV12"}))
        route = path::matrix_direct;
    else if (params.force_color_path != 0)
        route = path::matrix_direct;

    const bool wb_todo = params.wb_enable != 0 && !wb_done;
    const bool tonemap_todo = params.tonemap_enable != 0 && !skip_tonemap;
    // From here on the code writes to out, never to dst, so that the kernel lookup and the
    // conversions agree on the plane order.
    const img::img_descriptor out = yv12_view(dst);

    // Decide before touching anything whether the demosaic can run at all.
    const bool via_yuv = route == path::matrix_yuv;
    // On the YUV route the demosaic writes the "YU8p" intermediate, so that format is probed
    // instead of the final one. Probing with src is enough, since raw keeps its format and size.
    // Returning here leaves src unmodified as well, because no in-place pass has run.
    if (route == path::edge ? !has_edge_kernel(state, out, src)
                            : !has_matrix_kernel(state, via_yuv ? describe(nullptr, make_fourcc("YU8p"), out.width,
                                                                           out.height)
                                                                : out,
                                                 src))
        return;

    img::img_descriptor raw = src;
    // Smoothing writes to a separate image, which then also serves as the private copy for the
    // in-place passes, so the preserve flag needs no check in this branch.
    if (params.bayer_green_smoothing != 0) {
        raw = scratch_like(state, src.fourcc, src);
        if (!has_pixels(raw))
            return;
        passes::transform_by_green_smooth(state.cpu_level_mask(), raw, src);
    } else if ((src.stripe_flags & img::stripe_preserve_source) != 0 && (wb_todo || tonemap_todo)) {
        // The copy is made only when a pass is going to write to the samples; otherwise the
        // demosaic just reads src and can use it directly.
        raw = scratch_like(state, src.fourcc, src);
        if (!has_pixels(raw))
            return;
        copy_image(raw, src);
    }
    if (wb_todo)
        white_balance(state, raw, params);
    if (tonemap_todo)
        passes::apply_tonemapping(state, raw, params, result);

    switch (route) {
    case path::edge:
        functions::transform_by_edge_to_dst(state, out, raw, edge_record(params));
        break;
    case path::matrix_yuv: {
        const img::img_descriptor p = scratch_like(state, make_fourcc("YU8p"), out);
        if (!has_pixels(p))
            return;
        // Without sharpening, a single pass goes from raw to out and uses p as its working image.
        // Sharpening needs the finished intermediate, so there the demosaic and the final
        // conversion are separate calls.
        if (!sharpen) {
            passes::transform_by_to_out_via_yuv(state, out, p, raw, params);
            break;
        }
        // The last argument is the format of the final output, not that of p.
        passes::transform_by_to_out(state, p, raw, params, out.fourcc);
        img::img_descriptor yuv = p;
        {
            // The sharpening pass reads p and writes q, so both must exist at once. If q cannot be
            // allocated, out has not been written yet.
            const img::img_descriptor q = scratch_like(state, make_fourcc("YU8p"), out);
            if (!has_pixels(q))
                return;
            passes::apply_sharpness_denoise(state, q, p, params);
            yuv = q;
        }
        functions::transform_image(state, out, yuv);
        break;
    }
    case path::matrix_direct:
        passes::transform_by_to_out(state, out, raw, params, out.fourcc);
        break;
    }
}

void transform_by8_to_out(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_pipe_params& params, transform_result& result)
{
    transform_bayer8_to_bgr_helper(state, dst, src, params, result, false, false);
}

// Reduces the samples to an 8-bit scratch image of the same phase and hands that to the 8-bit
// helper, so src is only read here. White balance is tried as part of the reduction, and the
// helper is told whether that worked.
void transform_by10or12or16_to_bgra32(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result& result)
{
    profiler_scope scope("transform_by10or12or16_to_bgra32");
    const img::img_descriptor s = scratch_like(state, bayer8_of(src.fourcc), src);
    if (!has_pixels(s))
        return;
    bool wb_done = false;
    if (params.wb_enable != 0) {
        transform_params p;
        p.wb_enable = 1;
        // The same clamp as in wb_record, so the gains match whichever pass ends up applying them.
        for (int c = 0; c < 4; ++c)
            p.wb_gains[c] = clamp_gain(params.wb_gains[c]);
        wb_done = functions::transform_image(state, s, src, p);
    }
    // A plain conversion is the fallback when the white-balancing one is refused or not wanted.
    // Passing wb_done on keeps a gain from being applied twice, which would turn 2 into 4.
    if (!wb_done && !functions::transform_image(state, s, src))
        return;
    transform_bayer8_to_bgr_helper(state, dst, s, params, result, wb_done, false);
}

// Runs the whole chain at 16 bits with two scratch buffers that change roles: at different moments
// each can hold raw samples or a "YUGp" image. The buffers are sized from src while the "YUGp"
// images take their size from dst, so dst must not be larger than src.
void transform_by10or12or16_to_bgra64(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result& result)
{
    profiler_scope scope("transform_by10or12or16_to_bgra64");
    const int32_t w = src.width;
    const int32_t h = src.height;
    // "YUGp" has three full-size planes of 16-bit samples where a raw image has one, so a buffer
    // of this size fits either.
    const int32_t buffer_bytes = img_size(make_fourcc("YUGp"), w, h);
    // Must come before the casts below, which would turn a negative size into a huge unsigned one.
    if (buffer_bytes <= 0)
        return;
    uint8_t* first = state.scratch_alloc(static_cast<uint64_t>(buffer_bytes));
    uint8_t* second = state.scratch_alloc(static_cast<uint64_t>(buffer_bytes));
    if (first == nullptr || second == nullptr)
        return;
    const bool sharpen = passes::needs_sharpening(params);
    const bool via_yugp = sharpen || params.gamma != 1.0f;
    const uint32_t b16 = bayer16_of(src.fourcc);
    const img::img_descriptor target =
        via_yugp ? describe(nullptr, make_fourcc("YUGp"), dst.width, dst.height) : dst;
    // Probes with the 16-bit code because raw has that format by the time of the demosaic,
    // whichever branch below prepares it.
    if (!has_matrix_kernel(state, target, describe(nullptr, b16, w, h)))
        return;

    img::img_descriptor raw = src;
    // free_buffer names a buffer that does not hold raw, and every branch that moves raw must
    // update it. A packed source with smoothing is unpacked into first and smoothed into second,
    // which frees first again. A 16-bit source used directly leaves both free.
    uint8_t* free_buffer = first;
    if (is_any(src.fourcc, {"BG16", "GB16", "BA16", "RG16"})) {
        if (params.bayer_green_smoothing != 0) {
            raw = describe(first, src.fourcc, w, h);
            passes::transform_by_green_smooth(state.cpu_level_mask(), raw, src);
            free_buffer = second;
        } else if ((src.stripe_flags & img::stripe_preserve_source) != 0) {
            // Unlike the 8-bit helper, this copies whenever the flag is set, even with white
            // balance off, because the tone mapping call below is not conditional.
            raw = describe(first, src.fourcc, w, h);
            copy_image(raw, src);
            free_buffer = second;
        }
    } else {
        // The source is not 16-bit, so it has to be unpacked first. That already gives a private
        // copy, and the preserve flag does not matter here.
        const img::img_descriptor unpacked = describe(first, b16, w, h);
        if (!functions::transform_image(state, unpacked, src))
            return;
        raw = unpacked;
        free_buffer = second;
        if (params.bayer_green_smoothing != 0) {
            raw = describe(second, b16, w, h);
            passes::transform_by_green_smooth(state.cpu_level_mask(), raw, unpacked);
            free_buffer = first;
        }
    }
    if (params.wb_enable != 0)
        white_balance(state, raw, params);
    passes::apply_tonemapping(state, raw, params, result);

    if (!via_yugp) {
        passes::transform_by_to_out(state, dst, raw, params, dst.fourcc);
        return;
    }
    // The demosaic reads raw while it writes y, so y must not share raw's buffer.
    const img::img_descriptor y = describe(free_buffer, make_fourcc("YUGp"), dst.width, dst.height);
    if (!sharpen) {
        passes::transform_by_to_out_via_yuv(state, dst, y, raw, params);
        return;
    }
    passes::transform_by_to_out(state, y, raw, params, dst.fourcc);
    img::img_descriptor yugp = y;
    if (sharpen) {
        // Once y is complete, raw is no longer needed, so the sharpened image may overwrite its
        // buffer. If raw is in first, then y is in second and the result goes back to first.
        uint8_t* other = free_buffer == first ? second : first;
        yugp = describe(other, make_fourcc("YUGp"), dst.width, dst.height);
        passes::apply_sharpness_denoise(state, yugp, y, params);
    }
    functions::transform_image(state, dst, yugp);
}

// Output stays a mosaic. The destination is relabelled with the source's format so that smoothing
// and white balance see the right phase, whatever raw code dst carries. White balance runs on the
// destination after the copy, so src keeps its values; tone mapping is not applied.
void transform_by8_to_raw8(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                           const transform_pipe_params& params, transform_result&)
{
    profiler_scope scope("transform_by8_to_raw8");
    img::img_descriptor view = dst;
    view.fourcc = src.fourcc;
    if (params.bayer_green_smoothing != 0)
        passes::transform_by_green_smooth(state.cpu_level_mask(), view, src);
    else
        copy_image(view, src);
    if (params.wb_enable != 0)
        white_balance(state, view, params);
}

// Same sequence as transform_by8_to_raw8 for 16-bit samples: fill the destination first, then
// balance it in place.
void transform_by16_to_raw16(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params, transform_result&)
{
    profiler_scope scope("transform_by16_to_raw16");
    img::img_descriptor view = dst;
    view.fourcc = src.fourcc;
    if (params.bayer_green_smoothing != 0)
        passes::transform_by_green_smooth(state.cpu_level_mask(), view, src);
    else
        copy_image(view, src);
    if (params.wb_enable != 0)
        white_balance(state, view, params);
}

// The phase comes from the source and the depth from the output, so a "BG12" source makes the view
// "BG16". As above, white balance touches only the destination.
void transform_by1x_to_raw16(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params, transform_result&)
{
    profiler_scope scope("transform_by1x_to_raw16");
    img::img_descriptor view = dst;
    view.fourcc = bayer16_of(src.fourcc);
    if (params.bayer_green_smoothing != 0) {
        // Smoothing runs on unpacked 16-bit samples and needs a separate input, so only this case
        // pays for a scratch image; otherwise the source is unpacked straight into the
        // destination.
        const img::img_descriptor unpacked = scratch_like(state, view.fourcc, dst);
        // The order of the tests matters: the conversion must not run when the scratch image has
        // no memory.
        if (!has_pixels(unpacked) || !functions::transform_image(state, unpacked, src))
            return;
        passes::transform_by_green_smooth(state.cpu_level_mask(), view, unpacked);
    } else if (!functions::transform_image(state, view, src)) {
        return;
    }
    if (params.wb_enable != 0)
        white_balance(state, view, params);
}

void transform_by1x_to_by(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                          const transform_pipe_params& params, transform_result&)
{
    // White balance depends on the conversion succeeding; otherwise it would scale whatever dst
    // happened to contain.
    if (functions::transform_image(state, dst, src))
        passes::apply_by_whitebalance_params(state, dst, params);
}

// Demosaics to a "BGR3" scratch image with default settings and converts that to grey. The pipe
// parameters are ignored, so neither white balance nor tone mapping affects the result.
void transform_Bayer8_to_MONO8(transform_state& state, const img::img_descriptor& dst,
                               const img::img_descriptor& src, const transform_pipe_params&, transform_result&)
{
    profiler_scope scope("transform_Bayer8_to_MONO8");
    const img::img_descriptor colour = scratch_like(state, make_fourcc("BGR3"), src);
    // The demosaic call below reports nothing that is checked, so the kernel is looked up first; a
    // miss would otherwise send unwritten scratch on to dst.
    if (!has_pixels(colour) || !has_edge_kernel(state, colour, src))
        return;
    functions::transform_by_edge_to_dst(state, colour, src, transform_params{});
    functions::transform_image(state, dst, colour);
}

// Reduces to 8 bits in the same phase and then follows the 8-bit path; params is only passed
// through to a step that ignores it.
void transform_BayerXX_to_MONO8(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src, const transform_pipe_params& params,
                                transform_result& result)
{
    profiler_scope scope("transform_BayerXX_to_MONO8");
    const img::img_descriptor b8 = scratch_like(state, bayer8_of(src.fourcc), src);
    if (!has_pixels(b8) || !functions::transform_image(state, b8, src))
        return;
    transform_Bayer8_to_MONO8(state, dst, b8, params, result);
}

// Here a matrix kernel goes from 16-bit Bayer directly to dst, with no colour image in between.
// Sources already at 16 bits are read in place, others are unpacked first, and the pipe parameters
// are ignored.
void transform_BayerXX_to_MONO16(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& src, const transform_pipe_params&, transform_result&)
{
    profiler_scope scope("transform_BayerXX_to_MONO16");
    img::img_descriptor b16 = src;
    if (!is_any(src.fourcc, {"BG16", "GB16", "BA16", "RG16"})) {
        b16 = scratch_like(state, bayer16_of(src.fourcc), src);
        if (!has_pixels(b16) || !functions::transform_image(state, b16, src))
            return;
    }
    functions::transform_by_matrix_to_dst(state, dst, b16, transform_params{});
}

// Adjusts the image in place. If no setting calls for the longer chain, white balance and tone
// mapping run directly on the mosaic; otherwise the helper goes through a colour image and back.
void transform_unary_by8(transform_state& state, img::img_descriptor& img, const transform_pipe_params& params,
                         transform_result& result)
{
    profiler_scope scope("transform_unary_by8");
    if (!needs_color_processing(params) && params.smooth_2x2 == 0 && params.bayer_green_smoothing == 0 &&
        params.pixelfix_enable == 0) {
        passes::apply_by_whitebalance_params(state, img, params);
        passes::apply_tonemapping(state, img, params, result);
        return;
    }
    transform_unary_bayer8_helper(state, img, params, result);
}

// Demosaics img to a colour scratch image, adjusts it there and converts it back to img's own
// Bayer format. The pixels of img change although its descriptor is const. The scratch image is
// essential, since without green smoothing raw is img itself.
void transform_unary_bayer8_helper(transform_state& state, const img::img_descriptor& img,
                                   const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("transform_unary_bayer8_helper");
    const bool sharpen = passes::needs_sharpening(params);
    const bool via_yuv = sharpen || params.gamma != 1.0f;
    // Decides between the matrix and the edge demosaic. It includes via_yuv because the YUV
    // intermediate is produced by the matrix path only.
    const bool needs_colour = via_yuv || colour_adjustments(params) || params.force_color_path != 0;
    const uint32_t colour_format = make_fourcc(via_yuv ? "YU8p" : "BGR3");
    const img::img_descriptor probe = describe(nullptr, colour_format, img.width, img.height);
    // Checked before the in-place passes, so a missing demosaic kernel leaves img exactly as it
    // was.
    if (needs_colour ? !has_matrix_kernel(state, probe, img) : !has_edge_kernel(state, probe, img))
        return;

    img::img_descriptor raw = img;
    if (params.bayer_green_smoothing != 0) {
        raw = scratch_like(state, img.fourcc, img);
        if (!has_pixels(raw))
            return;
        // With smoothing on, the passes that follow work on the scratch copy, and img is written
        // only by the final conversion.
        passes::transform_by_green_smooth(state.cpu_level_mask(), raw, img);
    }
    if (params.wb_enable != 0)
        white_balance(state, raw, params);
    passes::apply_tonemapping(state, raw, params, result);

    if (!needs_colour) {
        const img::img_descriptor g = scratch_like(state, make_fourcc("BGR3"), img);
        if (!has_pixels(g))
            return;
        functions::transform_by_edge_to_dst(state, g, raw, edge_record(params));
        functions::transform_image(state, img, g);
    } else if (via_yuv) {
        const img::img_descriptor g = scratch_like(state, make_fourcc("YU8p"), img);
        if (!has_pixels(g))
            return;
        // The format passed last is the Bayer format of img, which is where the chain ends, not
        // the intermediate's.
        passes::transform_by_to_out(state, g, raw, params, img.fourcc);
        img::img_descriptor yuv = g;
        if (sharpen) {
            const img::img_descriptor q = scratch_like(state, make_fourcc("YU8p"), img);
            if (!has_pixels(q))
                return;
            passes::apply_sharpness_denoise(state, q, g, params);
            yuv = q;
        }
        functions::transform_image(state, img, yuv);
    } else {
        const img::img_descriptor s = scratch_like(state, make_fourcc("BGR3"), img);
        if (!has_pixels(s))
            return;
        passes::transform_by_to_out(state, s, raw, params, img.fourcc);
        functions::transform_image(state, img, s);
    }
}

// In-place adjustment for samples deeper than 8 bits. Only unpacked 16-bit formats can take the
// short path; any other format goes through "RGB6" and back even when no colour processing is
// requested.
void transform_unary_by1x(transform_state& state, img::img_descriptor& img, const transform_pipe_params& params,
                          transform_result& result)
{
    if (is_any(img.fourcc, {"BG16", "GB16", "BA16", "RG16"}) && !needs_color_processing(params)) {
        passes::apply_by_whitebalance_params(state, img, params);
        passes::apply_tonemapping(state, img, params, result);
        return;
    }
    const img::img_descriptor s = scratch_like(state, make_fourcc("RGB6"), img);
    // The 16-bit step returns no status, so the direct "RGB6" kernel is looked up here first, and
    // a miss leaves img unchanged.
    if (!has_pixels(s) || !has_matrix_kernel(state, s, describe(nullptr, bayer16_of(img.fourcc), img.width,
                                                                img.height)))
        return;
    // A 16-bit img without the preserve flag or smoothing is itself balanced and tone mapped
    // during this call; the conversion below then replaces those samples with the final ones.
    transform_by10or12or16_to_bgra64(state, s, img, params, result);
    functions::transform_image(state, img, s);
}

} // namespace img_pipe::bayer_steps
