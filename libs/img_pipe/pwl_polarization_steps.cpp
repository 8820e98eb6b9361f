// PWL and polarization composite steps.
#include "img_pipe/pwl_polarization_steps.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/adjustment_passes.h"
#include "img_pipe/bayer_steps.h"
#include "img_pipe/conversion_extent.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/profiler.h"
#include "img_pipe/text_overlay.h"
#include "img_pipe/transform_state.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace img_pipe::pwl_polarization_steps {
namespace {

using gds_helper::make_fourcc;
using pixel_access::is_any;

// Runs the multi-step conversions of PWL and polarization images by chaining kernels through
// scratch images of the transform state. A step returns early when its scratch image has no
// pixels. The PWL steps start from a fresh record holding only the white balance, and the 8-bit
// route passes its scratch RGGB image on to the Bayer chain. Polarization conversions branch on
// the destination format: BGR4 is drawn by mode, raw targets are copied or unpacked, and the
// others are converted directly or, for colour mosaics going to ADC1 or ADC2, split into planes
// and demosaiced first.
transform_params pwl_record(const transform_pipe_params& params) noexcept
{
    transform_params p;
    p.wb_enable = params.wb_enable;
    if (params.wb_enable != 0)
        for (int c = 0; c < 4; ++c) {
            const float g = params.wb_gains[c];
            // The comparison is false for a NaN, so it becomes 0 along with negative gains; a gain
            // of 6 becomes 4.
            p.wb_gains[c] = g > 0.0f ? std::min(g, 4.0f) : 0.0f;
        }
    return p;
}

bool has_pixels(const img::img_descriptor& img) noexcept
{
    // Null data is how the callers here recognise a scratch image that could not be had, so test
    // this before using one.
    return img.planes[0].data != nullptr;
}

img::img_descriptor relabel(img::img_descriptor img, const char (&fourcc)[5]) noexcept
{
    // Only the by-value descriptor changes. The result shares its pixels with the original, and no
    // data is converted.
    img.fourcc = make_fourcc(fourcc);
    return img;
}

// Plane i of a planar image as an image of its own.
img::img_descriptor plane_image(const img::img_descriptor& planar, int i, uint32_t fourcc) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(planar.fourcc);
    // A divisor of 0 counts as 1, which keeps the divisions below defined and gives the plane the
    // full image size.
    const int32_t hdiv = info.planes[i].hdiv > 0 ? info.planes[i].hdiv : 1;
    const int32_t vdiv = info.planes[i].vdiv > 0 ? info.planes[i].vdiv : 1;
    img::img_descriptor plane;
    plane.fourcc = fourcc;
    plane.width = planar.width / hdiv;
    plane.height = planar.height / vdiv;
    // The size covers this plane alone, so it is computed from the plane's own height and pitch
    // rather than taken from the planar image.
    plane.size = plane.height * planar.planes[i].pitch;
    plane.stripe_flags = planar.stripe_flags;
    plane.planes[0] = planar.planes[i];
    return plane;
}

bool has_matrix_kernel(const transform_state& state, const img::img_descriptor& dst,
                       const img::img_descriptor& src) noexcept
{
    // Only looks the kernel up, so a caller can decide before anything is written.
    return find_set_op(&kernel_set::get_matrix_op, state.kernel_sets(), rule_key(dst), rule_key(src)) != nullptr;
}

// The chained polarization paths write scratch images through kernels that
// need whole 2x2 cells; with an odd source they would leave the scratch
// unwritten, so those paths do not start.
bool whole_cells(const img::img_descriptor& src) noexcept
{
    // The lower bounds matter as well, because a size of 0 would pass the even test.
    return src.width >= 2 && src.height >= 2 && src.width % 2 == 0 && src.height % 2 == 0;
}

// Demosaics a half-size Bayer plane (or visualization) of a colour
// polarization sensor into dst of its size. Half of an even source can be
// odd; the demosaic takes whole 2x2 tiles, so it runs on those and the
// column or row beyond them repeats its neighbour, as a Bayer image of odd
// size does. False, with dst untouched, when no kernel or extent fits.
bool demosaic_plane(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& plane)
{
    const conversion_extent extent = extent_of_conversion(dst, plane);
    const img::img_descriptor to = limited_to(dst, extent.width, extent.height);
    const img::img_descriptor from = limited_to(plane, extent.source_width, extent.source_height);
    // Both checks come before the first write, which is what lets a false result promise an
    // untouched dst.
    if (!extent.whole() || !has_matrix_kernel(state, to, from))
        return false;
    functions::transform_by_matrix_to_dst(state, to, from, transform_params{});
    // Must follow the demosaic, since it repeats pixels that the demosaic has just written.
    repeat_beyond_extent(dst, extent);
    return true;
}

// Opaque black under the notice that a mode has no colour form, so that the
// frame holds the notice and nothing older.
void clear_bgr4(const img::img_descriptor& dst) noexcept
{
    for (int32_t y = 0; y < dst.height; ++y) {
        uint8_t* row = dst.planes[0].data + static_cast<std::ptrdiff_t>(y) * dst.planes[0].pitch;
        for (int32_t x = 0; x < dst.width; ++x) {
            uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * 4;
            pixel[0] = 0;
            pixel[1] = 0;
            pixel[2] = 0;
            pixel[3] = 255;
        }
    }
}

void copy_raw_bytes(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    // Sizes are tested for being positive before the cast below, where a negative one would turn
    // into a huge unsigned length.
    if (!has_pixels(dst) || !has_pixels(src) || dst.size <= 0 || src.size <= 0)
        return;
    // Copies one run of bytes and ignores both pitches, so rows line up only if the layouts agree.
    // With sizes of 1000 and 800, 800 bytes are copied and the rest of dst keeps its content.
    // Overlapping buffers are allowed.
    std::memmove(dst.planes[0].data, src.planes[0].data, static_cast<std::size_t>(std::min(dst.size, src.size)));
}

// "Y12p" / "Y12P" view of a 12-bit packed polarization mosaic, or the mosaic
// itself.
img::img_descriptor as_packed_mono(const img::img_descriptor& src) noexcept
{
    // The mono label drops the difference between P1 and P2, so a caller that needs it afterwards
    // must take it from the original src.
    if (is_any(src.fourcc, {"P1Cp", "P2Cp"}))
        return relabel(src, "Y12p");
    if (is_any(src.fourcc, {"P1CP", "P2CP"}))
        return relabel(src, "Y12P");
    return src;
}

bool is_packed12(const img::img_descriptor& src) noexcept
{
    return is_any(src.fourcc, {"P1Cp", "P2Cp", "P1CP", "P2CP"});
}

void to_bgr4(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src, int32_t mode)
{
    const bool colour = src.fourcc == make_fourcc("P280");
    // Comes before the whole-cell check, so the notice is drawn for odd-sized sources too. It also
    // means that the code for mode 5 and above further down sees no P280 source.
    if (colour && mode >= 5) {
        static constexpr std::string_view text = "Not intended for Color cameras";
        clear_bgr4(dst);
        draw_text(dst, text_position{-1, -1}, 3, text.size(), text.data(), colour_pair(0xFFFFFFFFu, 0xFF0000FFu));
        return;
    }
    if (!whole_cells(src))
        return;
    if (mode <= 1) {
        // Mode 1 shows plane 1; mode 0 and negative modes show plane 2. These are the two planes
        // that the colour split labels as Bayer, so demosaic_plane can take either.
        const int plane = mode == 1 ? 1 : 2;
        if (colour) {
            const auto planes = transform_polarization_bayerXX_to_ADI_planes(state, src);
            if (has_pixels(planes[plane]))
                demosaic_plane(state, dst, planes[plane]);
            return;
        }
        const img::img_descriptor adi = state.make_scratch_image(make_fourcc("ADp1"), dst.width, dst.height);
        // The planar image must be filled before one of its planes is converted, so the second
        // call depends on the first one succeeding.
        if (has_pixels(adi) && functions::transform_image(state, adi, src))
            functions::transform_image(state, dst, plane_image(adi, plane, make_fourcc("Y800")));
        return;
    }
    if (mode == 2) {
        const img::img_descriptor hsv = state.make_scratch_image(make_fourcc("ADI1"), dst.width, dst.height);
        if (!has_pixels(hsv))
            return;
        functions::transform_pol_fmt_to_visualization(state, hsv, src, 2);
        // The visualization was written into an ADI1 scratch image; relabelling the same bytes as
        // HSV4 selects the conversion from HSV to BGR4.
        functions::transform_image(state, dst, relabel(hsv, "HSV4"));
        return;
    }
    if (mode == 3 || mode == 4) {
        img::img_descriptor from = src;
        if (mode == 4) {
            from = state.make_scratch_image(make_fourcc("ADI1"), dst.width, dst.height);
            // Mode 4 visualizes ADI data, so the mosaic is converted first, while mode 3 reads the
            // mosaic directly. A P280 source is passed as P180 here, which keeps the colour
            // pattern in the result for the demosaic below.
            if (!has_pixels(from) || !functions::transform_image(state, from, colour ? relabel(src, "P180") : src))
                return;
        }
        const img::img_descriptor y = state.make_scratch_image(make_fourcc("Y800"), dst.width, dst.height);
        if (!has_pixels(y))
            return;
        functions::transform_pol_fmt_to_visualization(state, y, from, mode);
        // For a colour source the Y800 result still holds one Bayer colour per pixel, so it is
        // read as BA81 and demosaiced instead of being expanded as grey.
        if (colour)
            demosaic_plane(state, dst, relabel(y, "BA81"));
        else
            functions::transform_image(state, dst, y);
        return;
    }
    // Mode 5 and above on a mono mosaic: AoLP, DoLP and intensity as HSV.
    const img::img_descriptor adi = state.make_scratch_image(make_fourcc("ADI1"), dst.width, dst.height);
    if (has_pixels(adi) && functions::transform_image(state, adi, src))
        functions::transform_image(state, dst, relabel(adi, "HSV4"));
}

} // namespace

void transform_pwl_to_float_image(transform_state& state, const img::img_descriptor& dst,
                                  const img::img_descriptor& src, const transform_pipe_params& params,
                                  transform_result&)
{
    profiler_scope scope("transform_pwl_to_float_image");
    functions::transform_image(state, dst, src, pwl_record(params));
}

void transform_pwl_bayer_to_x(transform_state& state, const img::img_descriptor& dst,
                              const img::img_descriptor& src, const transform_pipe_params& params,
                              transform_result& result)
{
    profiler_scope scope("transform_pwl_bayer_to_x");
    transform_params record = pwl_record(params);
    // Not a number counts as 0 dB; std::clamp would pass it through.
    float level = params.pwl_level_db > 0.0f ? std::min(params.pwl_level_db, 120.0f) : 0.0f;
    const img::img_descriptor p = state.make_scratch_image(make_fourcc("RGGB"), src.width, src.height);
    if (!has_pixels(p))
        return;
    // Tone mapping works on float data, so this route decodes to RGf0 first, with white balance in
    // the record. The other route goes straight to 8 bits through a lookup table.
    if (params.tonemap_enable != 0) {
        const img::img_descriptor q = state.make_scratch_image(make_fourcc("RGf0"), src.width, src.height);
        if (!has_pixels(q) || !functions::transform_image(state, q, src, record))
            return;
        // Asked before tone mapping, so that work is not spent on an image that no kernel can
        // bring to 8 bits.
        if (find_set_op(&kernel_set::get_pwl_to_8bit_op, state.kernel_sets(), rule_key(p), rule_key(q)) == nullptr)
            return;
        passes::apply_tonemapping(state, q, params, result);
        // The level from the parameters is not applied on this route; at 0 dB pwl_output_factor
        // gives a plain 255.
        level = 0.0f;
        functions::transform_pwl_fccfloat_to_fcc8(state, p, q, level);
        bayer_steps::transform_bayer8_to_bgr_helper(state, dst, p, params, result, true, true);
        return;
    }
    // The table must be set before the conversion below, which receives it through the record.
    record.wb_lut = state.set_whitebalance_lut(level, record.wb_enable != 0, record.wb_gains);
    if (functions::transform_image(state, p, src, record))
        bayer_steps::transform_bayer8_to_bgr_helper(state, dst, p, params, result, true, true);
}

std::array<img::img_descriptor, 4> transform_polarization_bayerXX_to_ADI_planes(transform_state& state,
                                                                               const img::img_descriptor& src)
{
    profiler_scope scope("transform_polarization_bayerXX_to_ADI_planes");
    std::array<img::img_descriptor, 4> planes{};
    const bool eight_bit = src.fourcc == make_fourcc("P280");
    // Each 2x2 cell of the mosaic becomes one sample per plane, so a 1920x1080 source gives planes
    // of 960x540.
    const img::img_descriptor planar =
        state.make_scratch_image(make_fourcc(eight_bit ? "ADp1" : "ADp2"), src.width / 2, src.height / 2);
    if (!has_pixels(planar) || !functions::transform_image(state, planar, src))
        return planes;
    const uint32_t mono = make_fourcc(eight_bit ? "Y800" : "Y16 ");
    const uint32_t bayer = make_fourcc(eight_bit ? "BA81" : "BG16");
    // Planes 1 and 2 keep the sensor's colour pattern and are labelled Bayer for demosaicing;
    // planes 0 and 3 are labelled mono. All four point into the one scratch image and live no
    // longer than it does.
    for (int i = 0; i < 4; ++i)
        planes[static_cast<std::size_t>(i)] = plane_image(planar, i, i == 1 || i == 2 ? bayer : mono);
    return planes;
}

void transform_polarization_img_to_XX(transform_state& state, const img::img_descriptor& dst,
                                      const img::img_descriptor& src, const transform_pipe_params& params,
                                      transform_result&)
{
    profiler_scope scope("transform_polarization_img_to_XX");
    if (dst.fourcc == make_fourcc("BGR4")) {
        to_bgr4(state, dst, src, params.polarization_mode);
        return;
    }
    if (dst.fourcc == make_fourcc("RAW1")) {
        copy_raw_bytes(dst, src);
        return;
    }
    if (dst.fourcc == make_fourcc("RAW2")) {
        // RAW2 takes packed 12-bit mosaics through a conversion of their mono view; other sources
        // are copied byte for byte as for RAW1.
        if (is_packed12(src))
            functions::transform_image(state, dst, as_packed_mono(src));
        else
            copy_raw_bytes(dst, src);
        return;
    }
    img::img_descriptor source = src;
    if (is_packed12(src)) {
        img::img_descriptor unpacked = state.make_scratch_image(make_fourcc("Y16 "), src.width, src.height);
        if (!has_pixels(unpacked) || !functions::transform_image(state, unpacked, as_packed_mono(src)))
            return;
        // Unpacking went through the mono view, so the polarization label is put back here from
        // the original format: P1CP and P1Cp become P116, the P2 forms P216. Without it, the test
        // for the colour route below would miss them.
        unpacked.fourcc = make_fourcc(is_any(src.fourcc, {"P1CP", "P1Cp"}) ? "P116" : "P216");
        source = unpacked;
    }
    profiler_scope inner("transform_polarization_inner_img_to_XX");
    // Only a colour mosaic going to the ADC format of its own depth needs demosaicing. A P2Cp
    // source qualifies for ADC2, having become P216 above.
    const bool adc = (source.fourcc == make_fourcc("P280") && dst.fourcc == make_fourcc("ADC1")) ||
                     (source.fourcc == make_fourcc("P216") && dst.fourcc == make_fourcc("ADC2"));
    if (!adc) {
        functions::transform_image(state, dst, source);
        return;
    }
    profiler_scope rgb_scope("transform_polarization_bayerXX_to_ADI_rgb");
    if (!whole_cells(source))
        return;
    const auto planes = transform_polarization_bayerXX_to_ADI_planes(state, source);
    if (!has_pixels(planes[0]))
        return;
    const uint32_t colour = make_fourcc(source.fourcc == make_fourcc("P280") ? "BGR4" : "RGB6");
    const img::img_descriptor first = state.make_scratch_image(colour, dst.width, dst.height);
    const img::img_descriptor second = state.make_scratch_image(colour, dst.width, dst.height);
    // Both planes must be demosaiced before dst is written, so a failure on either one leaves dst
    // as it was.
    if (!has_pixels(first) || !has_pixels(second) || !demosaic_plane(state, first, planes[1]) ||
        !demosaic_plane(state, second, planes[2]))
        return;
    functions::transform_pol_accu_adi_rgb(state, dst, planes[0], first, second);
}

} // namespace img_pipe::pwl_polarization_steps
