// Tone mapping in place through the cached tables, and 5x5 box means.
#include "img_pipe/generic_tonemap_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/transform_params.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace img_pipe::kernels_generic {
namespace {

using pixel_access::is_any;
using pixel_access::load;
using pixel_access::row_of;
using pixel_access::store;

using gds_helper::make_fourcc;

// Patterns whose first row starts with blue or red use procedure A on even
// rows; patterns starting with green use it on odd rows.
bool starts_with_colour(uint32_t fourcc) noexcept
{
    return is_any(fourcc, {"BA81", "RGGB", "BG16", "RG16", "BGf0", "RGf0"});
}

// Walks the rows of a Bayer image in place: row r reads row r + 1 (not yet
// processed), the last row reads the copy of row h - 2 kept in scratch. The
// callback gets the row's original values and writes the row.
template <typename T, typename Map>
void bayer_tonemap(const img::img_descriptor& img, void* scratch, uint64_t scratch_size, Map map) noexcept
{
    const int32_t w = img.width;
    const int32_t h = img.height;
    if (w < 2 || h < 2 || img.planes[0].data == nullptr || scratch == nullptr)
        return;
    const int64_t needed = unpack_line_buffer_size(img.fourcc, w);
    const uint64_t row_bytes = static_cast<uint64_t>(w) * sizeof(T);
    if (needed <= 0 || scratch_size < static_cast<uint64_t>(needed) || scratch_size < row_bytes)
        return;
    auto* saved = static_cast<uint8_t*>(scratch);
    std::memcpy(saved, row_of(img.planes[0], h - 2), row_bytes);
    const bool a_on_even = starts_with_colour(img.fourcc);
    for (int32_t r = 0; r < h; ++r) {
        uint8_t* a = row_of(img.planes[0], r);
        const uint8_t* b = (r + 1 < h) ? row_of(img.planes[0], r + 1) : saved;
        const bool proc_a = ((r & 1) == 0) == a_on_even;
        T prev = load<T>(a, 0); // a[x - 1] before it was overwritten
        for (int32_t x = 0; x < w; ++x) {
            const T v = load<T>(a, x);
            const bool even = (x & 1) == 0;
            // A: third sample at x + 1 for even x, at x for odd x; B the other way.
            const bool third_right = proc_a == even;
            T n1;
            T third;
            if (x + 1 < w) {
                n1 = load<T>(a, x + 1);
                third = load<T>(b, third_right ? x + 1 : x);
            } else {
                // Last column: the missing right neighbour, and a partner
                // column past the row's end, are replaced by the column two
                // to the left, which has the same colour; so the three
                // samples stay one of each colour for odd widths as well.
                n1 = prev;
                third = load<T>(b, third_right ? x - 1 : x);
            }
            prev = v;
            store<T>(a, x, map(v, n1, third));
        }
    }
}

void tonemap_y8_op(img::img_descriptor& img, const op_params* p)
{
    if (p != nullptr && p->tonemap_params != nullptr && p->lut != nullptr)
        tonemap_apply_y8(img, *p->tonemap_params, p->lut->tonemap.cache);
}

void tonemap_y16_op(img::img_descriptor& img, const op_params* p)
{
    if (p != nullptr && p->tonemap_params != nullptr && p->lut != nullptr)
        tonemap_apply_y16(img, *p->tonemap_params, p->lut->tonemap.cache);
}

void tonemap_bayer8_op(img::img_descriptor& img, const op_params* p)
{
    if (p != nullptr && p->tonemap_params != nullptr && p->lut != nullptr)
        tonemap_apply_bayer8(img, *p->tonemap_params, p->lut->tonemap.cache, p->scratch, p->scratch_size);
}

void tonemap_bayer16_op(img::img_descriptor& img, const op_params* p)
{
    if (p != nullptr && p->tonemap_params != nullptr && p->lut != nullptr)
        tonemap_apply_bayer16(img, *p->tonemap_params, p->lut->tonemap.cache, p->scratch, p->scratch_size);
}

void tonemap_bayer_float_op(img::img_descriptor& img, const op_params* p)
{
    if (p != nullptr && p->tonemap_params != nullptr && p->lut != nullptr)
        tonemap_apply_bayer_float(img, *p->tonemap_params, p->lut->tonemap.cache, p->scratch, p->scratch_size);
}

template <typename T>
void box5x5(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    const int32_t w = src.width;
    const int32_t h = src.height;
    if (w <= 0 || h <= 0 || src.planes[0].data == nullptr || dst.planes[0].data == nullptr)
        return;
    const int32_t first = (src.stripe_flags & img::stripe_rows_above_readable) ? 0 : 2;
    const int32_t last = (src.stripe_flags & img::stripe_rows_below_readable) ? h - 1 : h - 3;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(T);
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* s = row_of(src.planes[0], r);
        uint8_t* d = row_of(dst.planes[0], r);
        if (r < first || r > last || w < 5) {
            std::memmove(d, s, row_bytes);
            continue;
        }
        for (int32_t x : {0, 1, w - 2, w - 1})
            store<T>(d, x, load<T>(s, x));
        const uint8_t* rows[5];
        for (int32_t k = 0; k < 5; ++k)
            rows[k] = row_of(src.planes[0], r - 2 + k);
        for (int32_t x = 2; x < w - 2; ++x) {
            uint32_t sum = 0;
            for (const uint8_t* row : rows)
                for (int32_t dx = -2; dx <= 2; ++dx)
                    sum += load<T>(row, x + dx);
            store<T>(d, x, static_cast<T>(sum / 25));
        }
    }
}

// A chroma plane of a planar YUV image as an image of its own.
img::img_descriptor plane_image(const img::img_descriptor& img, int32_t plane) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(img.fourcc);
    const img::plane_layout& layout = info.planes[plane];
    img::img_descriptor out;
    out.fourcc = layout.fourcc;
    out.width = img.width / std::max(1, layout.hdiv);
    out.height = img.height / std::max(1, layout.vdiv);
    out.stripe_flags = img.stripe_flags;
    out.planes[0] = img.planes[plane];
    out.size = 0;
    return out;
}

template <typename T>
void denoise_box(const img::img_descriptor& dst, const img::img_descriptor& src, uint32_t whole1, uint32_t whole2,
                 uint32_t planar) noexcept
{
    const bool whole = src.fourcc == whole1 || src.fourcc == whole2;
    if (!whole && src.fourcc != planar)
        return;
    if (dst.width <= 4) {
        if (whole)
            copy_image(dst, src);
        else
            copy_chroma_planes(dst, src);
        return;
    }
    if (whole) {
        box5x5<T>(dst, src);
        return;
    }
    for (int32_t plane : {1, 2})
        box5x5<T>(plane_image(dst, plane), plane_image(src, plane));
}

} // namespace

void tonemap_apply_y8(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache) noexcept
{
    if (img.planes[0].data == nullptr)
        return;
    const uint8_t* lut = tonemap_lut_cache::get_lut_8bit(cache, f);
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t* row = row_of(img.planes[0], y);
        for (int32_t x = 0; x < img.width; ++x)
            row[x] = lut[row[x]];
    }
}

void tonemap_apply_y16(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache) noexcept
{
    if (img.planes[0].data == nullptr)
        return;
    const uint16_t* lut = tonemap_lut_cache::get_lut_16bit(cache, f);
    for (int32_t y = 0; y < img.height; ++y) {
        uint8_t* row = row_of(img.planes[0], y);
        for (int32_t x = 0; x < img.width; ++x)
            store<uint16_t>(row, x, lut[load<uint16_t>(row, x)]);
    }
}

void tonemap_apply_bayer8(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                          void* scratch, uint64_t scratch_size) noexcept
{
    const uint8_t* lut = tonemap_lut_cache::get_lut_8bit_2d(cache, f);
    bayer_tonemap<uint8_t>(img, scratch, scratch_size, [lut](uint8_t v, uint8_t n1, uint8_t third) {
        const uint32_t m = (static_cast<uint32_t>(v) + n1 + third) / 3;
        return lut[static_cast<uint32_t>(v) * 256 + m];
    });
}

void tonemap_apply_bayer16(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                           void* scratch, uint64_t scratch_size) noexcept
{
    // The operator is x / (x + sigma) with x normalised to [0, 1], so the
    // adaptation comes from sigma itself, not from the table scaled by 65535
    // that serves raw 16-bit samples.
    tonemap_lut_cache::update_params(cache, f);
    const float* adapt = cache.sigma;
    const float gain = 65535.0f * f.scale;
    const float offset = 65535.0f * f.offset;
    constexpr float k = 65537.0f / 4294967296.0f;
    bayer_tonemap<uint16_t>(img, scratch, scratch_size, [=](uint16_t v, uint16_t n1, uint16_t third) {
        const float x = static_cast<float>(v) * k;
        const float s = static_cast<float>(static_cast<uint32_t>(v) + n1 + third);
        const int32_t m = std::min(static_cast<int32_t>(s * 0.33333334f), 65535);
        const float y = std::fma(x / (x + adapt[m]), gain, offset);
        if (!(y >= 0.0f))
            return uint16_t{0};
        if (y > 65535.0f)
            return uint16_t{65535};
        return static_cast<uint16_t>(y);
    });
}

void tonemap_apply_bayer_float(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                               void* scratch, uint64_t scratch_size) noexcept
{
    // Samples are already in [0, 1]: sigma itself is the adaptation.
    tonemap_lut_cache::update_params(cache, f);
    const float* adapt = cache.sigma;
    const float gain = f.scale;
    const float offset = f.offset;
    bayer_tonemap<float>(img, scratch, scratch_size, [=](float v, float n1, float third) {
        // Samples outside [0, 1] would index beyond the table: clamp the level.
        const float level = (v + n1 + third) * 21845.0f;
        const int32_t m = !(level > 0.0f) ? 0 : level >= 65535.0f ? 65535 : static_cast<int32_t>(level);
        const float y = std::fma(v / (v + adapt[m]), gain, offset);
        if (!(y >= 0.0f))
            return 0.0f;
        return std::min(y, 1.0f);
    });
}

image_op get_tonemap_op(image_key img)
{
    if (img.fourcc == make_fourcc("Y800"))
        return &tonemap_y8_op;
    if (img.fourcc == make_fourcc("Y16 "))
        return &tonemap_y16_op;
    if (img.width < 2 || img.height < 2)
        return nullptr;
    if (is_any(img.fourcc, {"BG16", "GB16", "RG16", "BA16"}))
        return &tonemap_bayer16_op;
    if (is_any(img.fourcc, {"BA81", "GBRG", "RGGB", "GRBG"}))
        return &tonemap_bayer8_op;
    if (is_any(img.fourcc, {"BGf0", "GBf0", "RGf0", "BAf0"}))
        return &tonemap_bayer_float_op;
    return nullptr;
}

void box5x5_8(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    box5x5<uint8_t>(dst, src);
}

void box5x5_16(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    box5x5<uint16_t>(dst, src);
}

void denoise_box_8(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    denoise_box<uint8_t>(dst, src, make_fourcc("Y800"), make_fourcc("RAW1"), make_fourcc("YU8p"));
}

void denoise_box_16(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    denoise_box<uint16_t>(dst, src, make_fourcc("Y16 "), make_fourcc("RAW2"), make_fourcc("YUGp"));
}

} // namespace img_pipe::kernels_generic
