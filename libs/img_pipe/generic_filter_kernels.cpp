// Sharpen/denoise by 5x5 window statistics, pixel-pattern gains, 2x2 means
// and Bayer green smoothing, all in integer or single-precision arithmetic.
#include "img_pipe/generic_filter_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/generic_tonemap_kernels.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/transform_params.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace img_pipe {
namespace {

using pixel_access::is_any;
using pixel_access::load;
using pixel_access::row_of;
using pixel_access::store;

using gds_helper::make_fourcc;

// What both sample filters need from a 5x5 window. Even 16-bit samples fit easily: the sum reaches
// at most 25 * 65535 = 1638375 and the edge measure 786420.
struct window_stats {
    int32_t sum = 0;
    int32_t edge = 0; ///< 2 * (|gx| + |gy|) before the clamp
    int32_t centre = 0;
};

// Reads columns x - 2 to x + 2 of five rows without checks; filter_plane calls it only where they
// exist.
template <typename T>
window_stats window_at(const uint8_t* const rows[5], int32_t x) noexcept
{
    window_stats w;
    int32_t p[5][5];
    for (int32_t j = 0; j < 5; ++j)
        for (int32_t i = 0; i < 5; ++i) {
            p[j][i] = load<T>(rows[j], x - 2 + i);
            w.sum += p[j][i];
        }
    // p[2 + dy][2 + dx] is P(dx, dy).
    const int32_t gx = p[1][3] + p[2][3] + p[3][3] - p[1][1] - p[2][1] - p[3][1];
    // Both gradients are plain differences of three-sample sums on the inner 3x3 square. With 100
    // in the left column and 110 in the right, and equal rows, gx is 30, gy is 0 and the edge
    // measure is 60.
    const int32_t gy = p[3][1] + p[3][2] + p[3][3] - p[1][1] - p[1][2] - p[1][3];
    w.edge = 2 * (std::abs(gx) + std::abs(gy));
    w.centre = p[2][2];
    return w;
}

// Denoises first and then sharpens the denoised value. The edge strength steers both: sharpening
// grows with it, and the denoise weight d is computed from 255 - e. No lower limit is needed at
// the end, as each blend mixes values that are not negative.
uint8_t filter_sample_8(const window_stats& w, const sharpness_fixed& c) noexcept
{
    const int32_t e = std::min(w.edge, 255);
    int32_t v = w.centre;
    if (c.denoise.a != 0) {
        const int32_t d = std::clamp(c.denoise.b + (255 - e) * c.denoise.a / 64, 0, 255);
        // Blends the centre with the rounded window mean by d out of 255. For a centre of 100, a
        // sum of 3000 and d = 200, the mean is 3012 / 25 = 120 and the result (5500 + 24000) / 255
        // = 115.
        v = ((255 - d) * v + ((w.sum + 12) / 25) * d) / 255;
    }
    if (c.sharpen.s != 0) {
        // Subtracts the weighted window sum from the weighted centre, with 12 fraction bits. The
        // clamp comes before the blend, so an overshoot cannot push the result past the sample
        // range.
        const int64_t t = int64_t{c.sharpen.s} * v - int64_t{c.sharpen.k} * w.sum;
        const int64_t s = std::clamp<int64_t>(t >> 12, 0, 255);
        // The weight is e out of 255: a flat window with e = 0 keeps v, a strong edge takes the
        // sharpened value in full.
        v = static_cast<int32_t>((int64_t{v} * (255 - e) + s * e) / 255);
    }
    return static_cast<uint8_t>(std::min(v, 255));
}

// Single precision, every product and sum rounded by itself in this order
// (no fused multiply-add), which every vector set computes alike: the pull
// l = (A + B) - A·J toward the mean sum·0.04, v + l·(mean - v); the lift
// v + J·(h - v) toward the unsharp mask h.
uint16_t filter_sample_16(const window_stats& w, const sharpness_float& c) noexcept
{
    // Maps the clamped edge measure to 0..1, the counterpart of e / 255 in the 8-bit filter.
    constexpr float k16 = 1.0f / 65535.0f;
    const float j = static_cast<float>(std::min(w.edge, 65535)) * k16;
    float v = static_cast<float>(w.centre);
    const float sumf = static_cast<float>(w.sum);
    if (c.denoise.a != 0.0f) {
        // The sum is formed by itself first; regrouping the expression, for instance as b + a * (1
        // - j), could round differently and break the match with the vector sets.
        const float a_plus_b = c.denoise.a + c.denoise.b;
        float l = a_plus_b - c.denoise.a * j;
        l = std::max(std::min(l, 1.0f), 0.0f);
        v = v + l * (sumf * 0.04f - v);
    }
    if (c.sharpen.s != 0.0f) {
        float h = c.sharpen.s * v - c.sharpen.k * sumf;
        h = std::max(std::min(h, 65535.0f), 0.0f);
        v = v + j * (h - v);
    }
    // The negated test also sends a NaN to 0, so the conversion below sees only positive, limited
    // values.
    if (!(v > 0.0f))
        return 0;
    return static_cast<uint16_t>(std::min(v, 65535.0f));
}

// Filters plane 0 of a stripe: border columns and the rows whose window
// would leave the stripe (unless its flags say the image goes on) are copied.
template <typename T, typename Filter>
void filter_plane(const img::img_descriptor& dst, const img::img_descriptor& src, Filter filter) noexcept
{
    const int32_t w = src.width;
    const int32_t h = src.height;
    // Without flags, a stripe of 8 rows has rows 2 to 5 filtered. A flag extends this to the
    // stripe's edge, where the window reaches two rows outside, so both of those rows have to be
    // readable.
    const int32_t first = (src.stripe_flags & img::stripe_rows_above_readable) ? 0 : 2;
    const int32_t last = (src.stripe_flags & img::stripe_rows_below_readable) ? h - 1 : h - 3;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(T);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = row_of(src.planes[0], r);
        uint8_t* d = row_of(dst.planes[0], r);
        // At four columns or fewer no pixel has two neighbours on both sides, and the border
        // indices below would repeat or turn negative.
        if (r < first || r > last || w <= 4) {
            // memmove tolerates dst and src rows that overlap. Filtered rows are different: they
            // read source rows above that the loop has already passed, so there plane 0 of dst
            // must be separate memory.
            std::memmove(d, s, row_bytes);
            continue;
        }
        for (int32_t x : {0, 1, w - 2, w - 1})
            store<T>(d, x, load<T>(s, x));
        const uint8_t* rows[5];
        for (int32_t k = 0; k < 5; ++k)
            rows[k] = row_of(src.planes[0], r - 2 + k);
        for (int32_t x = 2; x <= w - 3; ++x)
            store<T>(d, x, filter(window_at<T>(rows, x)));
    }
}

// Guards both sharpen/denoise kernels before any row is touched; a mismatch makes them return with
// dst unwritten.
bool usable_pair(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    return dst.fourcc == src.fourcc && dst.width == src.width && dst.height == src.height && src.width > 0 &&
           src.height > 0 && src.planes[0].data != nullptr && dst.planes[0].data != nullptr;
}

// Filters luminance, then deals with chroma only if the format is `planar`. Sharpening does not
// affect chroma: it is box-filtered at a positive denoise level and otherwise copied, so that dst
// does not keep old chroma.
template <typename T, typename Filter, typename Chroma>
void sharpness_denoise(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t denoise_level,
                       uint32_t planar, Filter filter, Chroma chroma) noexcept
{
    if (!usable_pair(dst, src))
        return;
    filter_plane<T>(dst, src, filter);
    if (src.fourcc != planar)
        return;
    // Levels below 0 count as 0, as for the coefficients.
    if (denoise_level <= 0)
        copy_chroma_planes(dst, src);
    else
        chroma(dst, src);
}

// Multiplies cells of 2 columns by 4 rows by eight gains picked by the local level. The image is
// changed in place, so the statistics must be complete before this runs.
template <typename T>
void pixelfix_apply(const img::img_descriptor& img, const pixelfix_stats& stats, float top) noexcept
{
    for (int32_t y = 0; y + 3 < img.height; y += 4) {
        for (int32_t x = 0; x + 1 < img.width; x += 2) {
            // One grid entry covers 4 columns by 8 rows, so four cells share it: x = 6, y = 12
            // reads row 1, column 1 of the grid. The clamp keeps the index into the gain table
            // within 0 to 255.
            const int32_t level = std::clamp(stats.grid[(y >> 3) * stats.grid_stride + (x >> 2)], 0, 255);
            const float* g = stats.gains[level];
            for (int32_t j = 0; j < 4; ++j) {
                uint8_t* row = row_of(img.planes[0], y + j);
                for (int32_t c = 0; c < 2; ++c) {
                    // Gains are stored row by row within the cell, so the last row's right pixel
                    // (j = 3, c = 1) uses g[7].
                    const float s = static_cast<float>(load<T>(row, x + c)) * g[2 * j + c];
                    // A gain that is not a number leaves 0, never an undefined conversion.
                    const float v = !(s > 0.0f) ? 0.0f : std::min(s, top);
                    store<T>(row, x + c, static_cast<T>(v));
                }
            }
        }
    }
}

// Rows of the same parity as row 0 start with green for these patterns.
bool row0_starts_green(uint32_t fourcc) noexcept
{
    return is_any(fourcc, {"GBRG", "GB16", "GRBG", "BA16"});
}

// Smooths only green sites, using their four diagonal neighbours, which are green as well in a
// Bayer mosaic. The first and last row lack such neighbours on one side and are copied.
template <typename T>
void bayer_green_smooth(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    const int32_t w = src.width;
    const int32_t h = src.height;
    if (w != dst.width || h != dst.height || w < 4 || h < 4 || src.planes[0].data == nullptr ||
        dst.planes[0].data == nullptr)
        return;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(T);
    const bool green_first_even = row0_starts_green(src.fourcc);
    std::memmove(row_of(dst.planes[0], 0), row_of(src.planes[0], 0), row_bytes);
    std::memmove(row_of(dst.planes[0], h - 1), row_of(src.planes[0], h - 1), row_bytes);
    for (int32_t y = 1; y < h - 1; ++y) {
        const uint8_t* up = row_of(src.planes[0], y - 1);
        const uint8_t* s = row_of(src.planes[0], y);
        const uint8_t* down = row_of(src.planes[0], y + 1);
        uint8_t* d = row_of(dst.planes[0], y);
        // Copies the whole row first, which carries over red, blue and the border columns; the
        // loop then overwrites greens alone.
        std::memmove(d, s, row_bytes);
        const bool starts_green = ((y & 1) == 0) == green_first_even;
        // Greens sit on even columns if the row starts with green, otherwise on odd ones. Column 0
        // has no left neighbour, so the first candidate is 2 or 1. The last column filtered is at
        // most w - 3.
        for (int32_t x = starts_green ? 2 : 1; x <= w - 3; x += 2) {
            // The centre weighs one half and each corner one eighth, with 4 added for rounding:
            // 100 amid four corners of 110 gives 844 >> 3 = 105. The weights add up to 8, so the
            // result cannot exceed the sample range.
            const uint32_t sum = 4u * load<T>(s, x) + load<T>(up, x - 1) + load<T>(up, x + 1) +
                                 load<T>(down, x - 1) + load<T>(down, x + 1) + 4u;
            store<T>(d, x, static_cast<T>(sum >> 3));
        }
    }
}

} // namespace

namespace kernels_generic {

// Missing parameters count as level 0 for both denoise and sharpness. The coefficients are worked
// out once per call and the filter lambda only refers to them, which is fine because it is not
// kept beyond the call.
void sharpness_denoise_8(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p)
{
    const int32_t denoise = p != nullptr ? p->denoise : 0;
    const sharpness_fixed c = sharpness_coefficients_fixed(denoise, p != nullptr ? p->sharpness : 0);
    sharpness_denoise<uint8_t>(
        dst, src, denoise, make_fourcc("YU8p"), [&c](const window_stats& w) { return filter_sample_8(w, c); },
        [](const img::img_descriptor& d, const img::img_descriptor& s) { denoise_box_8(d, s); });
}

void sharpness_denoise_16(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p)
{
    const int32_t denoise = p != nullptr ? p->denoise : 0;
    const sharpness_float c = sharpness_coefficients_float(denoise, p != nullptr ? p->sharpness : 0);
    sharpness_denoise<uint16_t>(
        dst, src, denoise, make_fourcc("YUGp"), [&c](const window_stats& w) { return filter_sample_16(w, c); },
        [](const img::img_descriptor& d, const img::img_descriptor& s) { denoise_box_16(d, s); });
}

// In-place size changes are not supported, so differing keys give null. The type of the returned
// kernel follows the sample width: 16-bit codes get the float filter, 8-bit codes the fixed-point
// one.
two_image_op get_sharpness_denoise_op(image_key dst, image_key src)
{
    if (dst.fourcc != src.fourcc || dst.width != src.width || dst.height != src.height)
        return nullptr;
    if (is_any(src.fourcc, {"Y16 ", "YUGp"}))
        return &sharpness_denoise_16;
    if (is_any(src.fourcc, {"Y800", "YU8p"}))
        return &sharpness_denoise_8;
    return nullptr;
}

// Two passes over the image: the first collects statistics in the scratch memory, the second
// applies the gains derived from them. The width must be a multiple of 2 and the height of 4, so
// that the cells cover every pixel.
void pixelfix(img::img_descriptor& img, const op_params* p)
{
    if (p == nullptr || p->scratch == nullptr || img.width % 2 != 0 || img.height % 4 != 0 || img.width <= 0 ||
        img.height <= 0 || img.planes[0].data == nullptr)
        return;
    const int64_t needed = pixelfix_scratch_size(img.width, img.height);
    if (needed <= 0 || p->scratch_size < static_cast<uint64_t>(needed))
        return;
    // The scratch memory is used as a pixelfix_stats object directly, so the caller has to supply
    // it suitably aligned, and no two calls running at once may share it.
    auto& stats = *static_cast<pixelfix_stats*>(p->scratch);
    // The order is fixed: reset clears what an earlier image left behind, accumulation reads the
    // unmodified pixels, and finish comes before the gains are used. Formats other than "Y16 " and
    // "Y800" pass through with their pixels unchanged.
    pixelfix_stats::reset(stats, key_of(img));
    const bool y16 = img.fourcc == make_fourcc("Y16 ");
    const bool y8 = img.fourcc == make_fourcc("Y800");
    if (y16)
        pixelfix_stats::accumulate_y16(stats, img);
    else if (y8)
        pixelfix_stats::accumulate_y8(stats, img);
    pixelfix_stats::finish(stats);
    if (y16)
        pixelfix_apply<uint16_t>(img, stats, 65535.0f);
    else if (y8)
        pixelfix_apply<uint8_t>(img, stats, 255.0f);
}

// Replaces each pixel by the rounded mean of itself and its right, lower and lower-right
// neighbours: 10, 11, 12 and 12 give 47 >> 2 = 11. The last row and column lack those neighbours
// and keep their values.
void smooth_2x2_y8(img::img_descriptor& img, const op_params*)
{
    if (img.width < 2 || img.height < 2 || img.planes[0].data == nullptr)
        return;
    // Top to bottom, left to right: every neighbour read is still unwritten.
    for (int32_t y = 0; y + 1 < img.height; ++y) {
        uint8_t* a = row_of(img.planes[0], y);
        const uint8_t* b = row_of(img.planes[0], y + 1);
        for (int32_t x = 0; x + 1 < img.width; ++x)
            a[x] = static_cast<uint8_t>((a[x] + a[x + 1] + b[x] + b[x + 1] + 2) >> 2);
    }
}

void bayer_green_smooth_8(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    bayer_green_smooth<uint8_t>(dst, src);
}

void bayer_green_smooth_16(const img::img_descriptor& dst, const img::img_descriptor& src)
{
    bayer_green_smooth<uint16_t>(dst, src);
}

} // namespace kernels_generic

// The size limit repeats the one inside bayer_green_smooth, where a smaller image would silently
// return without output; null lets the caller notice beforehand. The kernel is chosen by the
// source's FOURCC, and that of dst is not compared.
bayer_inplace_kernel generic_bayer_inplace_lookup(const image_key& dst, const image_key& src) noexcept
{
    if (dst.width != src.width || dst.height != src.height || src.width < 4 || src.height < 4)
        return nullptr;
    if (is_any(src.fourcc, {"BA81", "GBRG", "RGGB", "GRBG"}))
        return &kernels_generic::bayer_green_smooth_8;
    if (is_any(src.fourcc, {"BG16", "GB16", "RG16", "BA16"}))
        return &kernels_generic::bayer_green_smooth_16;
    return nullptr;
}

} // namespace img_pipe
