// Polarization kernels walking 2x2 cells: rows 2i, 2i+1 and columns 2j,
// 2j+1 of the source make output pixel (i, j). Row 0 of a cell holds I90,
// I45, row 1 holds I135, I0.
#include "img_pipe/generic_polarization_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/generic_pixel_access.h"
#include "img_pipe/kernel_set_selection.h"
#include "img_pipe/polarization_geometry.h"
#include "img_pipe/polarization_luts.h"

#include <algorithm>
#include <cstddef>

namespace img_pipe::kernels_generic {
namespace {

using gds_helper::make_fourcc;
using pixel_access::load16;
using pixel_access::row_of;
using pixel_access::store16;

// Reduces 2x2 polarizer mosaics to half-size images and builds views and colour products from the
// results. The lookups at the end turn FOURCCs into function pointers, and the kernels behind them
// check the real descriptors again before they touch memory. Mosaic kernels share one path:
// passes() rejects a bad pair, for_each_cell() gathers cells through an 8-bit or 16-bit reader,
// and a lambda writes one output pixel. The 8-bit ADI products go through shared tables fetched
// before the loop, while the 16-bit ones compute each pixel directly. A rejected call returns
// silently and leaves the destination as it was.
struct cell {
    int32_t i90, i45, i135, i0;
};

// The braces fill the fields in declaration order, so the order i90, i45, i135, i0 in the struct
// must stay tied to top-left, top-right, bottom-left, bottom-right. Reordering the fields would
// swap angles without any compile error.
cell cell8(const uint8_t* top, const uint8_t* bottom, int32_t j) noexcept
{
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * 2;
    return {top[c], top[c + 1], bottom[c], bottom[c + 1]};
}

cell cell16(const uint8_t* top, const uint8_t* bottom, int32_t j) noexcept
{
    // Two samples of two bytes make a cell four bytes wide: cell 3 starts at byte 12 and its
    // right-hand sample at byte 14.
    const std::ptrdiff_t c = static_cast<std::ptrdiff_t>(j) * 4;
    return {load16(top + c), load16(top + c + 2), load16(bottom + c), load16(bottom + c + 2)};
}

// Calls fn(i, j, cell) for every cell of a source whose check passed.
template <typename Read, typename Fn>
void for_each_cell(const img::img_descriptor& src, Read read, Fn fn) noexcept
{
    // The halving truncates, so an odd last row or column belongs to no cell and is ignored: a 5x5
    // source yields 2x2 output pixels.
    for (int32_t i = 0; i < src.height / 2; ++i) {
        const uint8_t* top = row_of(src.planes[0], 2 * i);
        const uint8_t* bottom = row_of(src.planes[0], 2 * i + 1);
        for (int32_t j = 0; j < src.width / 2; ++j)
            fn(i, j, read(top, bottom, j));
    }
}

using geometry_check = bool (*)(int32_t, int32_t, int32_t, int32_t, int32_t) noexcept;

bool passes(geometry_check check, const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    // The null tests come first, then the geometry check sees the source size, both pitches and
    // the destination's byte size. The destination's own width and height are not looked at here,
    // so the output size follows from the source alone.
    return dst.planes[0].data != nullptr && src.planes[0].data != nullptr &&
           check(src.width, src.height, src.planes[0].pitch, dst.planes[0].pitch, dst.size);
}

uint8_t* out_at(const img::img_descriptor& dst, int32_t i, int32_t j, int32_t bytes) noexcept
{
    // `bytes` is the size of a whole output pixel, not of one channel: 1 for the minimum image, 4
    // for four 8-bit channels, 8 for four 16-bit channels.
    return row_of(dst.planes[0], i) + static_cast<std::ptrdiff_t>(j) * bytes;
}

struct adi8 {
    uint8_t aolp, dolp, intensity;
};

// Replaces the per-pixel angle and ratio arithmetic by two table reads. The first is indexed by
// both differences and yields the angle byte plus a second byte, which together with the sum s0
// selects the ratio.
adi8 adi_from_tables(const polarization_luts& t, const cell& c) noexcept
{
    // With 8-bit samples s1 and s2 lie in -255..255 and s0 in 0..510; the table offsets below rely
    // on these ranges, so this function must not be fed 16-bit cells.
    const int32_t s1 = c.i0 - c.i90;
    const int32_t s2 = c.i45 - c.i135;
    const int32_t s0 = c.i0 + c.i90;
    // `origin` is the entry for s1 = s2 = 0 and offsets run both ways from it. A row stride of 512
    // exceeds the 511 possible values of s2, so no two pairs share an entry. For i0 200, i90 100,
    // i45 160, i135 140: s1 = 100, s2 = 20, and the byte offset is 2 * (20 + 51200) = 102440.
    const uint8_t* e = t.origin + 2 * (static_cast<std::ptrdiff_t>(s2) + 512 * static_cast<std::ptrdiff_t>(s1));
    // e[1] is the column within the 256-byte ratio row picked by s0, so the second read depends on
    // the first. The intensity is the mean of I0 and I90 with halves rounded up: 100 and 101 give
    // 202 >> 1 = 101.
    return {e[0], t.ratio[static_cast<std::ptrdiff_t>(s0) * 256 + e[1]], static_cast<uint8_t>((c.i0 + c.i90 + 1) >> 1)};
}

struct adi16 {
    uint16_t aolp, dolp, intensity;
};

// The 16-bit counterpart of adi_from_tables(), without tables: the differences span -65535..65535,
// far too many pairs to tabulate. The largest rounded mean is (131070 + 1) >> 1 = 65535, so the
// cast back to 16 bits loses nothing.
adi16 adi_direct16(const cell& c) noexcept
{
    const int32_t s1 = c.i0 - c.i90;
    const int32_t s2 = c.i45 - c.i135;
    return {polarization_aolp16(s1, s2), polarization_dolp16(c.i0 + c.i90, s1, s2),
            static_cast<uint16_t>((c.i0 + c.i90 + 1) >> 1)};
}

// Planar products: plane k starts k * (h/2) rows of plane 0's pitch later.
uint8_t* plane_at(const img::img_descriptor& dst, int32_t rows, int32_t k, int32_t i) noexcept
{
    // With 240 rows per plane, row 5 of plane 2 is row 485 of the buffer. The planes therefore
    // follow one another without a gap and share one pitch.
    return row_of(dst.planes[0], k * rows + i);
}

// Visualization of a mosaic: mode 2 hue/saturation pixels, mode 3 the cell minimum.
void visualize_mode2(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (!passes(&check_geometry_half_x4_b, dst, src))
        return;
    for_each_cell(src, cell8, [&](int32_t i, int32_t j, const cell& c) {
        const int32_t s1 = c.i0 - c.i90;
        const int32_t s2 = c.i45 - c.i135;
        uint8_t* o = out_at(dst, i, j, 4);
        // The pixel is hue, saturation, value, in the byte order bgr4_from_hsv() reads. The angle
        // becomes the hue and the degree of polarization the saturation; value is fixed at full,
        // so brightness plays no part in this view.
        o[0] = polarization_aolp8(s1, s2);
        o[1] = polarization_dolp8(c.i0 + c.i90, polarization_magnitude8(s1, s2));
        o[2] = 255;
        o[3] = 0;
    });
}

void visualize_mode3(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    if (!passes(&check_geometry_half, dst, src))
        return;
    for_each_cell(src, cell8, [&](int32_t i, int32_t j, const cell& c) {
        *out_at(dst, i, j, 1) = static_cast<uint8_t>(std::min({c.i0, c.i45, c.i90, c.i135}));
    });
}

// Mode 4: the unpolarized part of the intensity of an "ADI1" image.
void visualize_mode4(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    // Unlike modes 2 and 3 this one does not halve the size: its source already has one pixel per
    // cell, four bytes each.
    if (!passes(&check_geometry_x4_from_x1, dst, src))
        return;
    for (int32_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src.planes[0], y);
        uint8_t* out = row_of(dst.planes[0], y);
        for (int32_t x = 0; x < src.width; ++x) {
            // Bytes 1 and 2 are the DoLP and intensity positions that pol_adi8() writes, so a
            // change of that pixel order must be made here too.
            const int32_t d = in[4 * x + 1];
            const int32_t intensity = in[4 * x + 2];
            // Scales the intensity by 1 - d/255. For d = 51 and intensity 200 the subtracted part
            // is 10200 / 255 = 40, leaving 160; d = 255 leaves 0.
            out[x] = static_cast<uint8_t>(std::max(0, intensity - d * intensity / 255));
        }
    }
}

bool is_code(uint32_t fourcc, const char (&code)[5]) noexcept
{
    return fourcc == make_fourcc(code);
}

void visualize(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p)
{
    // The mode exists only in the parameters, so without them there is nothing to select and the
    // destination stays untouched.
    if (p == nullptr)
        return;
    // Modes 2 and 3 read a mosaic, mode 4 an "ADI1" image; any other
    // pairing would read a layout the kernel does not know.
    const bool mosaic = is_code(src.fourcc, "P180") || is_code(src.fourcc, "P280");
    if (p->polarization_mode == 2 && mosaic)
        visualize_mode2(dst, src);
    else if (p->polarization_mode == 3 && mosaic)
        visualize_mode3(dst, src);
    else if (p->polarization_mode == 4 && is_code(src.fourcc, "ADI1"))
        visualize_mode4(dst, src);
}

// `bytes` is the size of one channel: 1 for "ADC1", 2 for "ADC2". The formats of the three inputs
// are not tested here, so the caller must pass a one-channel image and two four-channel colour
// images of that depth.
template <int bytes>
void assemble(img::img_descriptor dst, img::img_descriptor a, img::img_descriptor p, img::img_descriptor q)
{
    const int32_t w = dst.width;
    const int32_t h = dst.height;
    // The loop walks all four images with the destination's x and y, so the sizes must match
    // exactly; one smaller input would be read past its end.
    if (dst.planes[0].data == nullptr || a.planes[0].data == nullptr || p.planes[0].data == nullptr ||
        q.planes[0].data == nullptr || a.width != w || p.width != w || q.width != w || a.height != h ||
        p.height != h || q.height != h)
        return;
    const auto check = bytes == 1 ? &check_geometry_planes_x8 : &check_geometry_planes_x16;
    if (!check(w, h, a.planes[0].pitch, q.planes[0].pitch, p.planes[0].pitch, dst.planes[0].pitch, dst.size))
        return;
    // Channels move byte by byte, which needs no alignment and keeps the byte order of 16-bit
    // samples.
    auto copy = [](uint8_t* to, const uint8_t* from) {
        for (int b = 0; b < bytes; ++b)
            to[b] = from[b];
    };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* ar = row_of(a.planes[0], y);
        const uint8_t* pr = row_of(p.planes[0], y);
        const uint8_t* qr = row_of(q.planes[0], y);
        uint8_t* o = row_of(dst.planes[0], y);
        for (int32_t x = 0; x < w; ++x) {
            // An output pixel has eight channels and a colour input pixel four: at x = 3 with
            // two-byte channels the output starts at byte 48 and the colour inputs at byte 24.
            uint8_t* px = o + static_cast<std::ptrdiff_t>(x) * 8 * bytes;
            const uint8_t* pp = pr + static_cast<std::ptrdiff_t>(x) * 4 * bytes;
            const uint8_t* qp = qr + static_cast<std::ptrdiff_t>(x) * 4 * bytes;
            // Colour pixels are B G R (A); the product is A, R, G, B, R, G, B, 0.
            copy(px, ar + static_cast<std::ptrdiff_t>(x) * bytes);
            copy(px + 1 * bytes, pp + 2 * bytes);
            copy(px + 2 * bytes, pp + 1 * bytes);
            copy(px + 3 * bytes, pp);
            copy(px + 4 * bytes, qp + 2 * bytes);
            copy(px + 5 * bytes, qp + 1 * bytes);
            copy(px + 6 * bytes, qp);
            // The eighth channel is written explicitly so that no old buffer contents remain in
            // the product.
            for (int b = 0; b < bytes; ++b)
                px[7 * bytes + b] = 0;
        }
    }
}

} // namespace

void pol_pack8(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_half_x4, dst, src))
        return;
    for_each_cell(src, cell8, [&](int32_t i, int32_t j, const cell& c) {
        uint8_t* o = out_at(dst, i, j, 4);
        // The output runs in ascending angle, 0, 45, 90, 135, which is not the order in which the
        // samples lie in the mosaic.
        o[0] = static_cast<uint8_t>(c.i0);
        o[1] = static_cast<uint8_t>(c.i45);
        o[2] = static_cast<uint8_t>(c.i90);
        o[3] = static_cast<uint8_t>(c.i135);
    });
}

void pol_pack16(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_half_x8, dst, src))
        return;
    for_each_cell(src, cell16, [&](int32_t i, int32_t j, const cell& c) {
        uint8_t* o = out_at(dst, i, j, 8);
        store16(o, static_cast<uint16_t>(c.i0));
        store16(o + 2, static_cast<uint16_t>(c.i45));
        store16(o + 4, static_cast<uint16_t>(c.i90));
        store16(o + 6, static_cast<uint16_t>(c.i135));
    });
}

void pol_adi8(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_half_x4_b, dst, src))
        return;
    // Fetched once, after the check has passed, and captured by reference, so the per-pixel lambda
    // only reads the tables.
    const polarization_luts& tables = init_polarization_luts();
    for_each_cell(src, cell8, [&](int32_t i, int32_t j, const cell& c) {
        const adi8 r = adi_from_tables(tables, c);
        uint8_t* o = out_at(dst, i, j, 4);
        o[0] = r.aolp;
        o[1] = r.dolp;
        o[2] = r.intensity;
        o[3] = 0;
    });
}

void pol_adi8_planar(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_quad_rows, dst, src))
        return;
    const polarization_luts& tables = init_polarization_luts();
    // This must be the same truncated half that for_each_cell() uses as its row count. With any
    // other value the planes would overlap or leave gaps.
    const int32_t rows = src.height / 2;
    for_each_cell(src, cell8, [&](int32_t i, int32_t j, const cell& c) {
        const adi8 r = adi_from_tables(tables, c);
        plane_at(dst, rows, 0, i)[j] = r.aolp;
        plane_at(dst, rows, 1, i)[j] = r.dolp;
        plane_at(dst, rows, 2, i)[j] = r.intensity;
        // The fourth plane mirrors the zero padding byte of the interleaved form, so the
        // destination needs room for 4 * rows rows.
        plane_at(dst, rows, 3, i)[j] = 0;
    });
}

void pol_adi16(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_half_x8_b, dst, src))
        return;
    for_each_cell(src, cell16, [&](int32_t i, int32_t j, const cell& c) {
        const adi16 r = adi_direct16(c);
        uint8_t* o = out_at(dst, i, j, 8);
        store16(o, r.aolp);
        store16(o + 2, r.dolp);
        store16(o + 4, r.intensity);
        store16(o + 6, 0);
    });
}

void pol_adi16_planar(img::img_descriptor dst, img::img_descriptor src)
{
    if (!passes(&check_geometry_quad_rows_x2, dst, src))
        return;
    const int32_t rows = src.height / 2;
    for_each_cell(src, cell16, [&](int32_t i, int32_t j, const cell& c) {
        const adi16 r = adi_direct16(c);
        // A byte offset, since plane_at() returns a byte pointer: sample j starts at byte 2j.
        const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(j) * 2;
        store16(plane_at(dst, rows, 0, i) + x, r.aolp);
        store16(plane_at(dst, rows, 1, i) + x, r.dolp);
        store16(plane_at(dst, rows, 2, i) + x, r.intensity);
        store16(plane_at(dst, rows, 3, i) + x, 0);
    });
}

table_kernel polarization_lookup(const image_key* dst, const image_key* src)
{
    // Sources below 2x2 have no complete cell. The shift matches the truncation in
    // for_each_cell(), so a 5x5 source needs a 2x2 destination key.
    if (dst == nullptr || src == nullptr || src->width < 2 || src->height < 2 || dst->width != src->width >> 1 ||
        dst->height != src->height >> 1)
        return nullptr;
    struct pair {
        const char* src;
        const char* dst;
        table_kernel kernel;
    };
    // Formats with the same sample size share kernels, since these only see the cell layout. A new
    // pair needs a kernel whose reader matches the source's sample size, as the kernels themselves
    // do not look at FOURCCs.
    static constexpr pair pairs[] = {
        {"P180", "ADI1", &pol_adi8},  {"P180", "ADp1", &pol_adi8_planar},  {"P180", "PPM1", &pol_pack8},
        {"P280", "ADp1", &pol_adi8_planar}, {"P280", "PPB1", &pol_pack8},
        {"P116", "ADI2", &pol_adi16}, {"P116", "ADp2", &pol_adi16_planar}, {"P116", "PPM2", &pol_pack16},
        {"P216", "ADp2", &pol_adi16_planar}, {"P216", "PPB2", &pol_pack16},
    };
    for (const pair& p : pairs)
        if (src->fourcc == make_fourcc(p.src[0], p.src[1], p.src[2], p.src[3]) &&
            dst->fourcc == make_fourcc(p.dst[0], p.dst[1], p.dst[2], p.dst[3]))
            return p.kernel;
    return nullptr;
}

// Only the source decides whether an operation is offered; mode and source are matched later,
// inside visualize(). "ADC1" gets the operation too, but no mode there accepts it, so such a call
// writes nothing.
params_op get_pol_visualization_op(image_key, image_key src)
{
    for (const char* code : {"P180", "ADI1", "P280", "ADC1"})
        if (src.fourcc == make_fourcc(code[0], code[1], code[2], code[3]))
            return &visualize;
    return nullptr;
}

adi_rgb_op get_pol_adi_rgb_op(image_key dst)
{
    // The destination FOURCC fixes the channel size at compile time through the template argument.
    if (dst.fourcc == make_fourcc("ADC1"))
        return &assemble<1>;
    if (dst.fourcc == make_fourcc("ADC2"))
        return &assemble<2>;
    return nullptr;
}

} // namespace img_pipe::kernels_generic
