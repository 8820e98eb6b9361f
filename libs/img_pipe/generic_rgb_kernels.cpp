// Depth changes, luma, HSV and re-mosaic kernels.
#include "img_pipe/generic_rgb_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/generic_packed_kernels.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/luma16_fixed_point.h"
#include "img_pipe/luma8_fixed_point.h"
#include "img_pipe/packed_format_info.h"

#include <algorithm>
#include <cstring>

namespace img_pipe::kernels_generic {
namespace {

using pixel_access::load16;
using pixel_access::store16;
using gds_helper::make_fourcc;

// Converts between colour, grey and HSV images and samples colour images back into Bayer mosaics.
// The kernels share one row walker that hands a lambda the output row, the input row and the row
// number, and they take pixel sizes from the FOURCC tables. They loop over the source size and do
// not test plane pointers or the destination size, so the caller must have matched both images
// beforehand. Re-mosaicking additionally leans on the packed-row writers for 10-bit and 12-bit
// output.
int32_t bytes_per_pixel(uint32_t fourcc) noexcept
{
    return img::get_fourcc_format_info(fourcc).bits_per_pixel / 8;
}

template <typename Fn>
void for_each_indexed_row(const img::img_descriptor& dst, const img::img_descriptor& src, Fn fn)
{
    // An empty or negative size leaves before any row address is formed.
    if (src.width <= 0 || src.height <= 0)
        return;
    // Row offsets are computed in 64 bits, since row number times pitch can exceed 32 bits for
    // large images.
    for (int32_t y = 0; y < src.height; ++y)
        fn(dst.planes[0].data + int64_t{y} * dst.planes[0].pitch,
           src.planes[0].data + int64_t{y} * src.planes[0].pitch, y);
}

// Writes one colour pixel (16-bit channels, B G R A) in the destination's
// layout: bytes for "BGR3"/"BGR4" take the given 8-bit values.
void put_colour(uint8_t* out, uint32_t fourcc, uint8_t b8, uint8_t g8, uint8_t r8, uint16_t b16, uint16_t g16,
                uint16_t r16) noexcept
{
    if (fourcc == make_fourcc("BGR3")) {
        out[0] = b8;
        out[1] = g8;
        out[2] = r8;
    } else if (fourcc == make_fourcc("BGR4")) {
        out[0] = b8;
        out[1] = g8;
        out[2] = r8;
        // Alpha is set to opaque, as grey sources carry none.
        out[3] = 255;
    } else {
        // Every other FOURCC lands here and gets eight bytes per pixel, so a caller must not pass
        // a destination with smaller pixels.
        store16(out, b16);
        store16(out + 2, g16);
        store16(out + 4, r16);
        store16(out + 6, 0xFFFF);
    }
}

// Channel index (0 B, 1 G, 2 R) of pattern position (row, column) for the
// Bayer phases 0 BG, 1 GB, 2 GR, 3 RG.
constexpr int pattern[4][2][2] = {
    {{0, 1}, {1, 2}},
    {{1, 0}, {2, 1}},
    {{1, 2}, {0, 1}},
    {{2, 1}, {1, 0}},
};

int bayer_phase(uint32_t fourcc) noexcept
{
    const struct {
        const char* code;
        int phase;
    } eight_and_sixteen[] = {{"BA81", 0}, {"GBRG", 1}, {"GRBG", 2}, {"RGGB", 3},
                             {"BG16", 0}, {"GB16", 1}, {"BA16", 2}, {"RG16", 3}};
    for (const auto& e : eight_and_sixteen)
        if (fourcc == make_fourcc(e.code[0], e.code[1], e.code[2], e.code[3]))
            return e.phase;
    // Codes outside the list take their phase from the packed format table. remosaic() uses the
    // result directly as an index into `pattern`, so its destination must be a Bayer format with a
    // phase of 0..3.
    return packed_format_info(fourcc).phase;
}

} // namespace

void bgrx_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t out_bpp = bytes_per_pixel(dst.fourcc);
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        // Byte 1 of each little-endian word is its high byte, so 0x1234 becomes 0x12, cut and not
        // rounded. The loop over out_bpp serves both destinations: three bytes drop the fourth
        // channel, four bytes carry its high byte over.
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < out_bpp; ++c)
                out[int64_t{x} * out_bpp + c] = in[int64_t{x} * 8 + c * 2 + 1];
    });
}

void colour_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t out_bpp = bytes_per_pixel(dst.fourcc);
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t v = in[x];
            // White becomes 0xFF00, not 0xFFFF. In return, taking the high byte, as
            // colour_from_y16() does, gives back the exact 8-bit value.
            const auto v16 = static_cast<uint16_t>(v << 8);
            put_colour(out + int64_t{x} * out_bpp, dst.fourcc, v, v, v, v16, v16, v16);
        }
    });
}

void colour_from_y16(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t out_bpp = bytes_per_pixel(dst.fourcc);
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        for (int32_t x = 0; x < w; ++x) {
            const uint16_t v = load16(in + int64_t{x} * 2);
            // Both depths are prepared for each pixel and put_colour() picks the one the
            // destination needs.
            const auto v8 = static_cast<uint8_t>(v >> 8);
            put_colour(out + int64_t{x} * out_bpp, dst.fourcc, v8, v8, v8, v, v, v);
        }
    });
}

void bgr4_from_hsv(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t in_bpp = bytes_per_pixel(src.fourcc);
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = in + int64_t{x} * in_bpp;
            // Widens 0..255 to 0..32767 by repeating the upper bits below the value: 255 gives
            // 32640 | 127 = 32767 and 128 gives 16384 | 64 = 16448. A plain shift would leave full
            // scale short of 32767.
            const auto scale15 = [](uint8_t v) { return int64_t{v} << 7 | int64_t{v} >> 1; };
            const int64_t h15 = scale15(px[0]);
            const int64_t s15 = scale15(px[1]);
            const int64_t v15 = scale15(px[2]);
            // Six sectors of 5461 steps cover 0..32765. Hue byte 255 widens to 32767 and so gives
            // sector 6 with remainder 1, which shares the default branch with sector 0 because the
            // hue circle closes at red.
            const int64_t sector = h15 / 5461;
            // The position within the sector, rescaled to the 15-bit range: the largest remainder
            // 5460 gives 32760.
            const int64_t f6 = (h15 % 5461) * 6;
            // A product of two 15-bit factors has 30 bits, and the shift by 22 keeps the top
            // eight; the largest product, 32767 * 32767, gives 255, so the cast cannot wrap.
            const auto p = static_cast<uint8_t>(((32767 - s15) * v15) >> 22);
            // q falls and t rises across a sector. For hue 128 at full saturation and value, h15 =
            // 16448 gives sector 3 and f6 = 65 * 6 = 390, so q = 252 and p = 0; the pixel is r 0,
            // g 252, b 255.
            const auto q = static_cast<uint8_t>(((32767 - ((s15 * f6) >> 15)) * v15) >> 22);
            const auto t = static_cast<uint8_t>(((32767 - (((32767 - f6) * s15) >> 15)) * v15) >> 22);
            const uint8_t v = px[2];
            uint8_t r = v;
            uint8_t g = t;
            uint8_t b = p;
            switch (sector) {
            case 1: r = q, g = v, b = p; break;
            case 2: r = p, g = v, b = t; break;
            case 3: r = p, g = q, b = v; break;
            case 4: r = t, g = p, b = v; break;
            case 5: r = v, g = p, b = q; break;
            default: break; // 0, and 6 for the last two hues
            }
            uint8_t* o = out + int64_t{x} * 4;
            o[0] = b;
            o[1] = g;
            o[2] = r;
            o[3] = 255;
        }
    });
}

void y800_from_colour(img::img_descriptor dst, img::img_descriptor src)
{
    // "RGB6" through the high bytes of its words (little-endian: byte 1 of each).
    const int32_t high = src.fourcc == make_fourcc("RGB6") ? 1 : 0;
    const int32_t in_bpp = bytes_per_pixel(src.fourcc);
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = in + int64_t{x} * in_bpp + high;
            out[x] = luma8_of(px[0], px[1 + high], px[2 + 2 * high]);
        }
    });
}

void y16_from_rgb6(img::img_descriptor dst, img::img_descriptor src)
{
    const int32_t w = src.width;
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* px = in + int64_t{x} * 8;
            // Works on the full 16-bit channels, passed as blue, green, red, so no precision is
            // lost before the weighting.
            store16(out + int64_t{x} * 2, luma16_of(load16(px), load16(px + 2), load16(px + 4)));
        }
    });
}

// Keeps one of the three colour channels per pixel, the one the destination's Bayer phase has at
// that position, and stores it in the destination's depth and layout. Nothing is interpolated or
// averaged.
void remosaic(img::img_descriptor dst, img::img_descriptor src)
{
    const int phase = bayer_phase(dst.fourcc);
    const bool sixteen = img::get_fourcc_format_info(dst.fourcc).bits_per_pixel == 16;
    const packing_kind kind = packed_format_info(dst.fourcc).kind;
    const bool from_rgb6 = src.fourcc == make_fourcc("RGB6");
    const int32_t in_bpp = bytes_per_pixel(src.fourcc);
    const int32_t w = src.width;
    const int32_t group = packing_group(kind);
    for_each_indexed_row(dst, src, [&](uint8_t* out, const uint8_t* in, int32_t y) {
        // The parity of y and x selects the channel: for phase 3, row 0 takes channel 2 (red) at
        // even columns and channel 1 (green) at odd ones.
        const int (&row_pattern)[2] = pattern[phase][y & 1];
        const auto channel16 = [&](int32_t x) { return load16(in + int64_t{x} * 8 + row_pattern[x & 1] * 2); };
        // Sources other than "RGB6" are read as 8-bit channels and written one byte per sample, so
        // their destination must be an 8-bit mosaic.
        if (!from_rgb6) {
            for (int32_t x = 0; x < w; ++x)
                out[x] = in[int64_t{x} * in_bpp + row_pattern[x & 1]];
            return;
        }
        if (group == 1) {
            // The shift moves the top bits of the sample down to bit 0: 0xFFFF becomes 1023 for 10
            // bits and 4095 for 12. A full 16-bit destination takes the sample unshifted.
            const int shift = kind == packing_kind::unpacked10 ? 6 : kind == packing_kind::unpacked12 ? 4 : 0;
            // An 8-bit destination is refused here because the loop below stores two bytes per
            // sample and would overrun its rows.
            if (kind == packing_kind::other && !sixteen)
                return;
            for (int32_t x = 0; x < w; ++x)
                store16(out + int64_t{x} * 2, static_cast<uint16_t>(channel16(x) >> shift));
            return;
        }
        // Packed layouts: whole groups only (the table rows admit no other
        // width), gathered a chunk at a time so no buffer is allocated.
        constexpr int32_t chunk = 64;
        const bool ten = group == 4;
        // Since `whole` and the chunk size are both multiples of the group, the last, shorter
        // chunk is one too: 68 samples in groups of 4 run as 64 and 4.
        const int32_t whole = w / group * group;
        for (int32_t x0 = 0; x0 < whole; x0 += chunk) {
            const int32_t n = std::min(chunk, whole - x0);
            uint16_t values[chunk];
            for (int32_t i = 0; i < n; ++i)
                values[i] = static_cast<uint16_t>(channel16(x0 + i) >> (ten ? 6 : 4));
            // Four 10-bit samples take five bytes and two 12-bit samples three, so the chunk at x0
            // = 64 starts at byte 80 or 96. Dividing before multiplying is exact because x0 is a
            // multiple of the group.
            uint8_t* group_out = out + int64_t{x0} / group * (ten ? 5 : 3);
            if (ten)
                pack_row_10(group_out, values, n / 4, kind == packing_kind::mipi10);
            else
                pack_row_12(group_out, values, n / 2, kind);
        }
    });
}

} // namespace img_pipe::kernels_generic
