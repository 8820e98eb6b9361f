// The shared adjustment passes of the composite steps.
#include "img_pipe/adjustment_passes.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/auto_whitebalance.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/profiler.h"
#include "img_pipe/simd_green_smooth_kernels.h"
#include "img_pipe/stripes.h"
#include "img_pipe/tonemap.h"
#include "img_pipe/transform_state.h"

#include <algorithm>
#include <initializer_list>

namespace img_pipe::passes {
namespace {

using gds_helper::make_fourcc;

// Each code must hold at least four characters, because four are read without a length check; a
// shorter format name is padded, as in "Y16 ".
bool is_any(uint32_t fourcc, std::initializer_list<const char*> codes) noexcept
{
    for (const char* c : codes)
        if (fourcc == make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

// Gives a single-plane view that shares the pixels of the image, so an in-place pass on the view
// changes the luma of the original and leaves the chroma alone. The caller picks a mono fourcc
// whose sample width matches the plane.
img::img_descriptor luma_plane_of(const img::img_descriptor& image, uint32_t fourcc) noexcept
{
    // Plane 0 of every planar format here has full resolution.
    img::img_descriptor luma;
    luma.fourcc = fourcc;
    luma.width = image.width;
    luma.height = image.height;
    // The size covers plane 0 alone, so code that checks it cannot run on into the chroma planes.
    luma.size = image.height * image.planes[0].pitch;
    luma.stripe_flags = image.stripe_flags;
    luma.planes[0] = image.planes[0];
    return luma;
}

// Runs the tone mapping kernels with a line buffer from the state's scratch memory. A size of zero
// or less means the format needs no buffer, and the kernels then get a null pointer with a length
// of 0.
void run_tonemap(transform_state& state, const img::img_descriptor& image, const tonemap_factors& f)
{
    const int64_t line = unpack_line_buffer_size(image.fourcc, image.width);
    const uint64_t bytes = line > 0 ? static_cast<uint64_t>(line) : 0;
    uint8_t* scratch = bytes > 0 ? state.scratch_alloc(bytes) : nullptr;
    // When a needed buffer cannot be had, the image stays as it is and no error is reported.
    if (bytes > 0 && scratch == nullptr)
        return;
    img::img_descriptor target = image;
    functions::apply_tonemapping_op(state, target, &f, scratch, bytes);
}

// Reports the settings that were in force. In automatic mode the caller overwrites the first four
// internal state entries afterwards, so this copy has to come first.
void copy_tonemap_fields(transform_result& result, const transform_pipe_params& params) noexcept
{
    result.tonemap_enable = params.tonemap_enable;
    result.tonemap_auto = params.tonemap_auto;
    result.tonemap_intensity = params.tonemap_intensity;
    result.tonemap_global_brightness = params.tonemap_global_brightness;
    std::copy(std::begin(params.tonemap_internal_state), std::end(params.tonemap_internal_state),
              result.tonemap_internal_state);
}

} // namespace

bool needs_sharpening(const transform_pipe_params& params) noexcept
{
    return params.sharpness != 0 || params.denoise != 0;
}

// Maps the setting to 0..255/256: 128 gives 0.5, 300 gives about 0.996 and negative values give 0.
float clamped_brightness(int32_t brightness) noexcept
{
    return static_cast<float>(brightness < 0 ? 0 : std::min(brightness, 255)) / 256.0f;
}

// Maps the setting to -0.25..255/256: -100 gives -0.25, 64 gives 0.25 and 300 gives about 0.996.
float clamped_contrast(int32_t contrast) noexcept
{
    return contrast < -64 ? -0.25f : static_cast<float>(std::min(contrast, 255)) / 256.0f;
}

void apply_tonemapping(transform_state& state, const img::img_descriptor& image, const transform_pipe_params& params,
                       transform_result& result)
{
    if (params.tonemap_enable == 0)
        return;
    // Planar formats come back into this function as a mono view of their luma. Neither "Y800" nor
    // "Y16 " is in these lists, so the recursion is one level deep.
    if (is_any(image.fourcc, {"I420", "YV12", "SGB6", "YU8p"})) {
        apply_tonemapping(state, luma_plane_of(image, make_fourcc("Y800")), params, result);
        return;
    }
    if (image.fourcc == make_fourcc("YUGp")) {
        apply_tonemapping(state, luma_plane_of(image, make_fourcc("Y16 ")), params, result);
        return;
    }
    profiler_scope scope("apply_tonemapping");
    tonemap_factors f;
    // Automatic mode measures this image and publishes the factors in the result. Manual mode
    // derives them from the internal state in the settings and leaves the result untouched.
    if (params.tonemap_auto != 0) {
        {
            profiler_scope inner("apply_tonemapping calc_tonemapping_factors");
            calc_tonemapping_factors(f, image, state.lut().tonemap, params.tonemap_intensity,
                                     params.tonemap_global_brightness);
        }
        copy_tonemap_fields(result, params);
        // The order mean, m, scale, offset is the layout of the published state.
        result.tonemap_internal_state[0] = f.mean;
        result.tonemap_internal_state[1] = f.m;
        result.tonemap_internal_state[2] = f.scale;
        result.tonemap_internal_state[3] = f.offset;
        // A nonzero value that is already there is kept; only 0 turns into 1.
        if (result.tonemap_updated == 0)
            result.tonemap_updated = 1;
        // A zero scale or m means there is no usable curve. The factors are still published above,
        // but the pixels stay as they are.
        if (f.scale != 0.0f && f.m != 0.0f)
            run_tonemap(state, image, f);
        return;
    }
    f.intensity = params.tonemap_intensity;
    f.global_brightness = params.tonemap_global_brightness;
    manual_tonemapping_factors(f, params.tonemap_internal_state);
    // Both zero means that no state was supplied, so a fixed default curve is used. If only one of
    // the two is zero, the state is taken as unusable and the image is left alone.
    if (f.scale == 0.0f && f.m == 0.0f) {
        f.mean = 0.4f;
        f.m = 0.5f;
        f.scale = 1.0f;
    } else if (f.scale == 0.0f || f.m == 0.0f) {
        return;
    }
    run_tonemap(state, image, f);
}

void apply_sharpness_denoise(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_pipe_params& params)
{
    functions::transform_sharpness_denoise(state, dst, src, params.sharpness, params.denoise);
}

void apply_img_yuvp_params(transform_state& state, const img::img_descriptor& image,
                           const transform_pipe_params& params)
{
    if (!is_any(image.fourcc, {"YU8p", "YUGp"}))
        return;
    profiler_scope scope("apply_img_yuvp_params");
    // std::clamp would pass a value that is not a number through.
    const float saturation =
        params.saturation == params.saturation ? std::clamp(params.saturation, 0.0f, 4.0f) : 1.0f;
    const float hue = params.hue == params.hue ? std::clamp(params.hue, -1.0f, 1.0f) : 0.0f;
    img::img_descriptor target = image;
    functions::apply_saturation_hue_params(state, target, saturation, hue);
}

// Brightness and contrast go first and the gamma table then works on their output. Swapping the
// two would change the picture, because the table is not linear.
void apply_brightness_contrast_gamma(transform_state& state, const img::img_descriptor& image,
                                     const transform_pipe_params& params)
{
    img::img_descriptor target = image;
    functions::apply_brightness_contrast_params(state, target, clamped_brightness(params.brightness),
                                                clamped_contrast(params.contrast));
    // A gamma of exactly 1 changes nothing, so the table is neither fetched nor applied.
    if (params.gamma != 1.0f)
        functions::apply_lut(state, image, get_lut_context(state, params.gamma));
}

void apply_yXX_mono_inplace_params(transform_state& state, const img::img_descriptor& image,
                                   const transform_pipe_params& params, transform_result& result)
{
    profiler_scope scope("apply_yXX_mono_inplace_params");
    img::img_descriptor target = image;
    // At most one of the three fixes runs, in the order smoothing, cell gains, pixel fix. A set
    // smooth_2x2 shuts out the other two even for "Y16 ", where it does no work itself.
    if (params.smooth_2x2 != 0) {
        if (image.fourcc == make_fourcc("Y800"))
            functions::apply_2x2_smooth_y8(state, target);
    } else if (params.green_smoothing != 0) {
        // Evens out the four positions of the 2x2 cell: the gains are measured on the mono image
        // and then applied through the white balance kernels.
        profiler_scope fix_scope("apply_empia_fix");
        auto_alg::cell_gains gains;
        {
            // The samples live only for this measurement; 18 KB of stack
            // keeps the pass free of per-frame allocation.
            auto_alg::sample_set storage;
            auto_alg::calc_mono_cell_gains(gains, image, storage);
        }
        // The white balance kernels give each position of a 2x2 cell its own gain. Relabelling the
        // mono data as Bayer of the same sample width makes them do this here; the pixels are
        // shared, so the result lands in the mono image.
        img::img_descriptor as_bayer = image;
        if (image.fourcc == make_fourcc("Y800"))
            as_bayer.fourcc = make_fourcc("RGGB");
        else if (image.fourcc == make_fourcc("Y16 "))
            as_bayer.fourcc = make_fourcc("RG16");
        // A format other than the two above keeps its fourcc, and its gains are then not applied.
        if (as_bayer.fourcc != image.fourcc) {
            functions::whitebalance_settings wb;
            wb.wb_enable = 1;
            std::copy(std::begin(gains.gains), std::end(gains.gains), wb.wb_gains);
            functions::apply_whitebalance(state, as_bayer, wb);
        }
    } else if (params.pixelfix_enable != 0) {
        const int64_t bytes = pixelfix_scratch_size(image.width, image.height);
        // The fix is skipped without an error when the size is not positive or the scratch memory
        // cannot be had; the later passes still run.
        if (bytes > 0)
            if (uint8_t* scratch = state.scratch_alloc(static_cast<uint64_t>(bytes)))
                functions::apply_k7m2_pixelfix(state, target, scratch, static_cast<uint64_t>(bytes));
    }
    // Tone mapping follows the fixes because its automatic mode measures the image, and it should
    // measure the corrected pixels.
    apply_tonemapping(state, image, params, result);
    apply_brightness_contrast_gamma(state, image, params);
}

namespace {

// Whatever is neither YUV nor mono counts as RGB here.
bool is_rgb_output(uint32_t fourcc) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(fourcc);
    return info.is_yuv == 0 && info.is_mono == 0;
}

// Packs the settings for the matrix kernels. Contrast and brightness are scaled by 1/256, so 64
// becomes 0.25.
img_filter::transform::transform_params matrix_record(const transform_pipe_params& params, uint32_t dst_fourcc,
                                                      uint32_t output_fourcc) noexcept
{
    img_filter::transform::transform_params p;
    // The flag needs both conditions: the target is planar YUV and the frame ends in RGB. YUV that
    // is itself the final output keeps it at 0.
    p.yuv_for_rgb = is_any(dst_fourcc, {"YU8p", "YUGp"}) && is_rgb_output(output_fourcc) ? 1 : 0;
    p.color_matrix_enable = params.color_matrix_enable;
    std::copy(std::begin(params.color_matrix), std::end(params.color_matrix), p.color_matrix);
    p.contrast = static_cast<float>(params.contrast) / 256.0f;
    p.brightness = static_cast<float>(params.brightness) / 256.0f;
    p.saturation = params.saturation;
    p.hue = params.hue;
    return p;
}

// Rows of planar YUV a band of a stripe holds: about 256 KiB (the last band
// of a stripe up to twice that), so that the band stays in a core's
// second-level cache between the passes; a multiple of four rows, so that
// every band starts on the Bayer phase of the stripe.
constexpr int64_t band_bytes = 256 * 1024;

int64_t band_rows(const img::img_descriptor& yuv) noexcept
{
    // Four rows are measured and averaged, so formats that share data between rows are counted
    // fairly. The lower bound of 1 keeps the division below valid when img_size gives 0 or less.
    const int64_t row_bytes = std::max<int64_t>(1, img_size(yuv.fourcc, yuv.width, 4) / 4);
    // With 5760 bytes per row, 262144 / 5760 is 45, which rounds down to 44 rows. Very wide rows
    // would give 0, so four rows are the minimum.
    return std::max<int64_t>(4, band_bytes / row_bytes / 4 * 4);
}

// The passes of one band: its planar YUV always lands in the first rows of
// the stripe's share of the scratch, which therefore stays in the cache.
struct yuv_band_passes {
    matrix_op demosaic = nullptr;
    table_kernel convert = nullptr;
    const lut_context* gamma = nullptr; ///< null: no gamma table
    img_filter::transform::transform_params matrix;

    void run(const img::img_descriptor& dst, const img::img_descriptor& yuv_rows,
             const img::img_descriptor& src) const
    {
        img::img_descriptor yuv = yuv_rows;
        // The YUV view takes its height from the source band and its size is worked out again,
        // since the descriptor handed in still describes the whole image.
        yuv.height = src.height;
        yuv.size = img_size(yuv.fourcc, yuv.width, yuv.height);
        yuv.stripe_flags = src.stripe_flags;
        // The order is fixed: each step reads what the one before left in the same YUV rows, and
        // the next band overwrites them.
        demosaic(yuv, src, matrix);
        if (gamma != nullptr)
            lut_context::apply(yuv, *gamma);
        convert(dst, yuv);
    }
};

} // namespace

// Demosaics straight into dst. The gamma table follows only for planar YUV targets; for other
// formats no gamma is applied here.
void transform_by_to_out(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                         const transform_pipe_params& params, uint32_t output_fourcc)
{
    profiler_scope scope("transform_by_to_out");
    functions::transform_by_matrix_to_dst(state, dst, src, matrix_record(params, dst.fourcc, output_fourcc));
    if (params.gamma != 1.0f && is_any(dst.fourcc, {"YUGp", "YU8p"}))
        functions::apply_lut(state, dst, get_lut_context(state, params.gamma));
}

bool transform_by_to_out_via_yuv(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& yuv, const img::img_descriptor& src,
                                 const transform_pipe_params& params)
{
    profiler_scope scope("transform_by_to_out_via_yuv");
    yuv_band_passes passes;
    // The lookups and checks all come before the first write, which is what lets a false return
    // promise an untouched dst.
    passes.demosaic = find_set_op(&kernel_set::get_matrix_op, state.kernel_sets(), rule_key(yuv), rule_key(src));
    passes.convert = find_table_kernel(state.kernel_sets(), rule_key(dst), rule_key(yuv));
    if (passes.demosaic == nullptr || passes.convert == nullptr || !is_any(yuv.fourcc, {"YU8p", "YUGp"}) ||
        yuv.width != src.width || yuv.height != src.height || src.planes[0].pitch <= 0)
        return false;
    passes.matrix = matrix_record(params, yuv.fourcc, dst.fourcc);
    // The table is fetched once, before the stripes start, and they only read it through this
    // pointer.
    if (params.gamma != 1.0f)
        passes.gamma = &get_lut_context(state, params.gamma);
    const int64_t rows = band_rows(yuv);
    const auto stripe = [&passes, &yuv, &src, rows](const img::img_descriptor& d, const img::img_descriptor& s) {
        // The stripe's first row, as the stripe maker placed it.
        const int64_t first_row = (s.planes[0].data - src.planes[0].data) / src.planes[0].pitch;
        img::img_descriptor yuv_rows = yuv;
        for (img::img_plane& plane : yuv_rows.planes)
            if (plane.data != nullptr)
                plane.data += int64_t{plane.pitch} * first_row;
        // The last band takes the rows left over (under two bands' worth, so
        // still in the cache) rather than a short band of its own: one kernel
        // call fewer per stripe, each with its fixed cost.
        const int64_t bands = int64_t{s.height} / rows;
        if (bands <= 1) {
            passes.run(d, yuv_rows, s);
            return;
        }
        for (int64_t b = 0; b < bands; ++b) {
            const bool last = b + 1 == bands;
            const auto index = static_cast<uint64_t>(b);
            const auto band = static_cast<uint64_t>(rows);
            passes.run(make_stripe(d, index, band, last), yuv_rows, make_stripe(s, index, band, last));
        }
    };
    // The caller object and the lambda refer to locals of this function, so the parallel run must
    // be complete before it returns.
    const parallel_dutil::func_instance<decltype(stripe)> caller(stripe);
    state.run_parallel(caller, dst, src);
    return true;
}

void apply_by_whitebalance_params(transform_state& state, const img::img_descriptor& image,
                                  const transform_pipe_params& params)
{
    if (params.wb_enable == 0)
        return;
    if (!is_any(image.fourcc,
                {"BAf0", "GBf0", "BGf0", "RGf0", "BA81", "BA16", "GB16", "BG16", "RG16", "RGGB", "GRBG", "GBRG"}))
        return;
    functions::whitebalance_settings wb;
    wb.wb_enable = 1;
    for (int c = 0; c < 4; ++c) {
        const float g = params.wb_gains[c];
        // Gains are limited to 4. Zero, negative values and values that are not a number fail the
        // comparison and become 0.
        wb.wb_gains[c] = g > 0.0f ? std::min(g, 4.0f) : 0.0f;
    }
    img::img_descriptor target = image;
    functions::apply_bayer_whitebalance(state, target, wb);
}

namespace {

bool sse_level_allowed(uint32_t cpu_mask) noexcept
{
    // The same rule the kernel-set selection applies to the SSE set: the
    // processor must run its code and the requested level must include it.
    constexpr uint32_t needs = cpu_ssse3 | cpu_sse41;
    return (cpu_feature_mask() & needs) == needs && (cpu_mask & cpu_sse41) != 0;
}

} // namespace

// Tries the SSE kernels first and falls back to the generic ones, both when the level is not
// allowed and when the SSE lookup finds nothing for this pair of images.
void transform_by_green_smooth(uint32_t cpu_mask, const img::img_descriptor& dst, const img::img_descriptor& src)
{
    bayer_inplace_kernel k = nullptr;
    if (sse_level_allowed(cpu_mask))
        k = sse_bayer_inplace_lookup(key_of(dst), key_of(src));
    if (k == nullptr)
        k = generic_bayer_inplace_lookup(key_of(dst), key_of(src));
    if (k != nullptr) {
        k(dst, src);
        return;
    }
    // Below 4x4 no kernel may run; the data passes on unsmoothed so that
    // the steps after still see the frame.
    if (dst.planes[0].data != src.planes[0].data)
        copy_image(dst, src);
}

} // namespace img_pipe::passes
