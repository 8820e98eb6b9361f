// PWL decode kernels. Rows are walked in the Bayer cell order R G / G B, so
// a stripe must start on an even row (the pool's stripes do).
#include "img_pipe/generic_pwl_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/pwl_decode.h"
#include "img_pipe/pwl_lut_block.h"

#include <cmath>
#include <cstddef>

namespace img_pipe::kernels_generic {
namespace {

using gds_helper::make_fourcc;
using pixel_access::row_of;

// Decodes 12-bit PWL codes, stored in one of three ways, to float or 8-bit Bayer, and turns float
// images into 8 bits. The storage form is found once per call from the source FOURCC;
// for_each_code() then hides it, handing column and code to a lambda that does a table lookup and
// stores the result. The lookups choose an operation from formats and sizes, and the operations
// repeat the size and format test on the descriptors before decoding. Gains and tables are picked
// by the parity of row and column, so row 0 of any image passed in must be an R G row.
enum class pwl_form { packed12, low12, high12, none };

pwl_form form_of(uint32_t fourcc) noexcept
{
    if (fourcc == make_fourcc("PWL1"))
        return pwl_form::packed12;
    if (fourcc == make_fourcc("PWL2"))
        return pwl_form::low12;
    if (fourcc == make_fourcc("PWL3"))
        return pwl_form::high12;
    return pwl_form::none;
}

// The codes of one row. A final odd sample of a packed row owns only the
// first byte of its group (the row ends there: the next byte belongs to the
// next row or lies past the buffer), so its low nibble counts as 0.
template <typename Fn>
void for_each_code(pwl_form form, const uint8_t* row, int32_t width, Fn fn) noexcept
{
    switch (form) {
    case pwl_form::packed12: {
        // Two codes share three bytes, so only complete pairs go through the group reader; an odd
        // last sample is handled separately below.
        const int32_t whole = width / 2 * 2;
        for (int32_t x = 0; x < whole; ++x)
            fn(x, pwl_code_packed12(row, x));
        // Width 5 gives whole = 4, so the last code comes from byte 4 / 2 * 3 = 6 of the row. A
        // byte of 0xAB becomes 0xAB0: it holds the upper eight bits.
        if (whole < width)
            fn(whole, static_cast<uint16_t>(row[static_cast<std::ptrdiff_t>(whole / 2) * 3] << 4));
        break;
    }
    case pwl_form::low12:
        for (int32_t x = 0; x < width; ++x)
            fn(x, pwl_code_low12(pixel_access::load16(row + static_cast<std::ptrdiff_t>(x) * 2)));
        break;
    case pwl_form::high12:
        for (int32_t x = 0; x < width; ++x)
            fn(x, pwl_code_high12(pixel_access::load16(row + static_cast<std::ptrdiff_t>(x) * 2)));
        break;
    case pwl_form::none:
        break;
    }
}

bool usable(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    // Guards the decoders that follow, which loop over the source size and write to the
    // destination without further checks. An unknown FOURCC is refused here, so the `none` case in
    // for_each_code() is not reached through them.
    return dst.planes[0].data != nullptr && src.planes[0].data != nullptr && dst.width == src.width &&
           dst.height == src.height && dst.width > 0 && dst.height > 0 && form_of(src.fourcc) != pwl_form::none;
}

void decode_plain(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    const pwl_table& table = pwl_decode_table();
    const pwl_form form = form_of(src.fourcc);
    for (int32_t y = 0; y < src.height; ++y) {
        uint8_t* out = row_of(dst.planes[0], y);
        for_each_code(form, row_of(src.planes[0], y), src.width,
                      [&](int32_t x, uint16_t code) { pixel_access::store<float>(out, x, table[code]); });
    }
}

void decode_balanced(const img::img_descriptor& dst, const img::img_descriptor& src,
                     const transform_params& p) noexcept
{
    // Without white balance the table values are stored as they are, without the upper limit
    // applied below.
    if (p.wb_enable == 0) {
        decode_plain(dst, src);
        return;
    }
    const pwl_table& table = pwl_decode_table();
    const pwl_form form = form_of(src.fourcc);
    // Even rows R G, odd rows second-G B; gains are red, green, blue, second green.
    const float row_gains[2][2] = {{p.wb_gains[0], p.wb_gains[1]}, {p.wb_gains[3], p.wb_gains[2]}};
    for (int32_t y = 0; y < src.height; ++y) {
        uint8_t* out = row_of(dst.planes[0], y);
        const float* gains = row_gains[y & 1];
        for_each_code(form, row_of(src.planes[0], y), src.width, [&](int32_t x, uint16_t code) {
            const float v = gains[x & 1] * table[code];
            // Gains can push a value above full scale, so the result is capped at 1: a gain of 2
            // on 0.7 stores 1.0, not 1.4. There is no lower limit. Written this way round, the
            // comparison also turns a NaN into 1.
            pixel_access::store<float>(out, x, v < 1.0f ? v : 1.0f);
        });
    }
}

void decode_to_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                      const transform_params& p) noexcept
{
    // The tables are the only source of output values here, so without them nothing is written.
    // wb_enable is not consulted on this path.
    if (p.wb_lut == nullptr)
        return;
    const pwl_lut_block& block = *p.wb_lut;
    const pwl_form form = form_of(src.fourcc);
    // One table per position of the Bayer cell, in the same red, green, blue, second green order
    // as the gains. Each maps a code straight to its output byte, so no float arithmetic runs per
    // pixel.
    const uint8_t* row_tables[2][2] = {{block.tables[0], block.tables[1]}, {block.tables[3], block.tables[2]}};
    for (int32_t y = 0; y < src.height; ++y) {
        uint8_t* out = row_of(dst.planes[0], y);
        const uint8_t* const* tables = row_tables[y & 1];
        for_each_code(form, row_of(src.planes[0], y), src.width,
                      [&](int32_t x, uint16_t code) { out[x] = tables[x & 1][code]; });
    }
}

void to_float_op(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (usable(dst, src))
        decode_balanced(dst, src, p);
}

void to_bayer8_op(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p)
{
    if (usable(dst, src))
        decode_to_bayer8(dst, src, p);
}

bool same_size(const image_key* dst, const image_key* src) noexcept
{
    return dst != nullptr && src != nullptr && dst->width == src->width && dst->height == src->height;
}

uint8_t level_byte(float v) noexcept
{
    // The negated comparison also catches NaN, which fails every ordered comparison. Both limits
    // are needed before the cast, because converting a float outside the range of uint8_t is
    // undefined behaviour.
    if (!(v >= 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<uint8_t>(v);
}

void float_to_8bit(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p)
{
    if (p == nullptr || dst.planes[0].data == nullptr || src.planes[0].data == nullptr || dst.width != src.width ||
        dst.height != src.height)
        return;
    // 2.3025851 is ln 10, so the factor is 255 * 10^(level / 20) and the level is in decibels.
    // Level 0 maps 1.0 to 255; level 20 multiplies by ten, so 0.1 already reaches 255.
    const float a = 255.0f * std::exp(p->pwl_level * 0.05f * 2.3025851f);
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src.planes[0], y);
        uint8_t* out = row_of(dst.planes[0], y);
        for (int32_t x = 0; x < src.width; ++x)
            out[x] = level_byte(std::fma(a, pixel_access::load<float>(in, x), 0.5f));
    }
}

} // namespace

void pwl_to_float(img::img_descriptor dst, img::img_descriptor src) noexcept
{
    if (usable(dst, src))
        decode_plain(dst, src);
}

matrix_op pwl_to_float_param_lookup(const image_key* dst, const image_key* src)
{
    // same_size() comes first because it also rejects null keys, which the later tests
    // dereference.
    if (!same_size(dst, src) || dst->fourcc != make_fourcc("RGf0") || form_of(src->fourcc) == pwl_form::none)
        return nullptr;
    return &to_float_op;
}

matrix_op pwl_to_bayer8_param_lookup(const image_key* dst, const image_key* src)
{
    if (!same_size(dst, src) || dst->fourcc != make_fourcc("RGGB") || form_of(src->fourcc) == pwl_form::none)
        return nullptr;
    return &to_bayer8_op;
}

// The keys come by value, so no null test is needed. Each pair keeps the Bayer phase, since
// float_to_8bit() converts sample by sample and cannot rearrange the pattern.
params_op get_pwl_to_8bit_op(image_key dst, image_key src)
{
    if (dst.width != src.width || dst.height != src.height)
        return nullptr;
    static constexpr const char* pairs[][2] = {{"RGf0", "RGGB"}, {"GBf0", "GBRG"}, {"BGf0", "BA81"},
                                               {"BAf0", "GRBG"}, {"MONf", "Y800"}, {"RAWf", "RAW1"}};
    for (const auto& pair : pairs)
        if (src.fourcc == make_fourcc(pair[0][0], pair[0][1], pair[0][2], pair[0][3]) &&
            dst.fourcc == make_fourcc(pair[1][0], pair[1][1], pair[1][2], pair[1][3]))
            return &float_to_8bit;
    return nullptr;
}

} // namespace img_pipe::kernels_generic
