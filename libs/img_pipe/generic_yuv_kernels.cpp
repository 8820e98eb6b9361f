// YUV conversions of the generic kernel set.
#include "img_pipe/generic_yuv_kernels.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/yuv16_fixed_point.h"
#include "img_pipe/yuv8_fixed_point.h"

#include <algorithm>
#include <cstring>

namespace img_pipe::kernels_generic {
namespace {

using gds_helper::make_fourcc;

// Describes one packed group, in which a single U and a single V byte serve all the group's
// pixels. Only the first `group` entries of y_at are meaningful; the two-pixel layouts leave the
// rest at zero. The kernels walk whole groups with it, so one loop handles both 4:2:2 and 4:1:1.
struct packed_yuv {
    int32_t group = 2;    ///< pixels per group
    int32_t bytes = 4;    ///< bytes per group
    int32_t y_at[4] = {}; ///< byte of each pixel's Y inside the group
    int32_t u_at = 0;
    int32_t v_at = 0;
};

// Each initialiser lists group, bytes, Y offsets, U offset and V offset. "UYVY" is stored as U Y V
// Y, "Y411" as U Y Y V Y Y and "Y412" as Y Y U Y Y V. Any FOURCC not tested here gets the "YUY2"
// layout, so a new packed format needs its own branch.
packed_yuv layout_of(uint32_t fourcc) noexcept
{
    if (fourcc == make_fourcc("UYVY"))
        return {2, 4, {1, 3, 0, 0}, 0, 2};
    if (fourcc == make_fourcc("Y411"))
        return {4, 6, {1, 2, 4, 5}, 0, 3};
    if (fourcc == make_fourcc("Y412"))
        return {4, 6, {0, 1, 3, 4}, 2, 5};
    return {2, 4, {0, 2, 0, 0}, 1, 3}; // YUY2
}

// The row index is 64-bit so that the product with the pitch is not formed in 32 bits.
uint8_t* row_of(const img::img_descriptor& img, int plane, int64_t y) noexcept
{
    return img.planes[plane].data + y * img.planes[plane].pitch;
}

uint8_t clamp_channel(int32_t x) noexcept
{
    // Adding one less than half a unit rounds to nearest with exact halves going down: in units of
    // 1/64 this adds 31, so 32 gives 63 >> 6 = 0 and 33 gives 64 >> 6 = 1. The shift comes before
    // the clamp, so negative sums end at 0 and large ones at 255.
    constexpr int32_t half_less_one = (1 << (yuv8_to_bgr_fraction_bits - 1)) - 1;
    return static_cast<uint8_t>(std::clamp((x + half_less_one) >> yuv8_to_bgr_fraction_bits, 0, 255));
}

struct bgr {
    uint8_t b, g, r;
};

// Chroma is centred on 128 and luma is used without an offset, so U = V = 128 gives a grey equal
// to Y: Y = 100 becomes 6400, and (6400 + 31) >> 6 is 100 in all three channels.
bgr to_bgr(int32_t y, int32_t u, int32_t v) noexcept
{
    const int32_t du = u - 128;
    const int32_t dv = v - 128;
    const int32_t y64 = y * (1 << yuv8_to_bgr_fraction_bits);
    // All chroma terms are added, so the coefficients must carry their own sign.
    return {clamp_channel(y64 + yuv8_to_bgr_blue_u * du),
            clamp_channel(y64 + yuv8_to_bgr_green_u * du + yuv8_to_bgr_green_v * dv),
            clamp_channel(y64 + yuv8_to_bgr_red_v * dv)};
}

void put_bgrx(uint8_t* out, int32_t bytes_per_pixel, bgr c) noexcept
{
    out[0] = c.b;
    out[1] = c.g;
    out[2] = c.r;
    // The fourth byte exists only in "BGR4" and is set to full; writing it for three-byte pixels
    // would spill into the next pixel.
    if (bytes_per_pixel == 4)
        out[3] = 255;
}

// Every FOURCC other than "BGR4" counts as three bytes per pixel.
int32_t bgrx_bytes(uint32_t fourcc) noexcept
{
    return fourcc == make_fourcc("BGR4") ? 4 : 3;
}

bool positive(const img::img_descriptor& img) noexcept
{
    return img.width > 0 && img.height > 0;
}

// Channel (0 B, 1 G, 2 R) of pattern position (row & 1, column & 1).
int bayer_channel(uint32_t fourcc, int64_t y, int64_t x) noexcept
{
    static constexpr int bg[2][2] = {{0, 1}, {1, 2}};
    static constexpr int gb[2][2] = {{1, 0}, {2, 1}};
    static constexpr int rg[2][2] = {{2, 1}, {1, 0}};
    static constexpr int gr[2][2] = {{1, 2}, {0, 1}};
    // Any FOURCC that is not one of the three tested falls through to the table whose first row is
    // G R.
    const int(*p)[2] = fourcc == make_fourcc("BA81") ? bg : fourcc == make_fourcc("GBRG") ? gb
                                                        : fourcc == make_fourcc("RGGB") ? rg
                                                                                        : gr;
    return p[y & 1][x & 1];
}

// Calls row(y, Y row, U row, V row, destination row) for every row of a planar
// source whose chroma rows each serve `rows_per_chroma` rows.
template <typename Row>
void for_each_planar_row(const img::img_descriptor& dst, const img::img_descriptor& src, int64_t rows_per_chroma,
                         Row row)
{
    // With rows_per_chroma = 2, rows 4 and 5 both get chroma row 2; with 1, every row has its own.
    // The size comes from the source alone, so the destination must be at least as large.
    for (int64_t y = 0; y < src.height; ++y)
        row(y, row_of(src, 0, y), row_of(src, 1, y / rows_per_chroma), row_of(src, 2, y / rows_per_chroma),
            row_of(dst, 0, y));
}

// Copies row by row because the two images may have different pitches; bytes beyond the width are
// left alone.
void copy_luma(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept
{
    for (int64_t y = 0; y < src.height; ++y)
        std::memcpy(row_of(dst, 0, y), row_of(src, 0, y), static_cast<std::size_t>(src.width));
}

} // namespace

void bayer_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    for_each_planar_row(dst, src, 1,
                        [&](int64_t y, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out) {
                            for (int64_t x = 0; x < src.width; ++x) {
                                // The whole colour is computed for each pixel and two of its
                                // channels are dropped, so a mosaic sample equals the same channel
                                // of the bgrx_from_yu8p result.
                                const bgr c = to_bgr(py[x], pu[x], pv[x]);
                                const int ch = bayer_channel(dst.fourcc, y, x);
                                out[x] = ch == 0 ? c.b : ch == 1 ? c.g : c.r;
                            }
                        });
}

void i420_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    // Luma goes through copy_image as a plain "Y800" image: both descriptors are reduced to plane
    // 0, with FOURCC and size changed to match. The descriptors are local copies, and dst and src
    // keep their chroma planes for the loop below.
    img::img_descriptor y_dst = dst;
    img::img_descriptor y_src = src;
    y_dst.fourcc = y_src.fourcc = make_fourcc("Y800");
    y_dst.planes[0].pitch = dst.planes[0].pitch;
    y_dst.size = y_src.size = img_size(make_fourcc("Y800"), src.width, src.height);
    for (int i = 1; i < 4; ++i)
        y_dst.planes[i] = y_src.planes[i] = {};
    copy_image(y_dst, y_src);
    for (int plane = 1; plane <= 2; ++plane) {
        // Each output chroma sample is the mean of a 2x2 block, rounded down: 10, 11, 11, 11 sum
        // to 43 and give 10. The sum is formed in int, so four times 255 does not overflow. An odd
        // last row or column does not enter any mean.
        for (int64_t i = 0; i < src.height / 2; ++i) {
            const uint8_t* a = row_of(src, plane, 2 * i);
            const uint8_t* b = row_of(src, plane, 2 * i + 1);
            uint8_t* out = row_of(dst, plane, i);
            for (int64_t j = 0; j < src.width / 2; ++j)
                out[j] = static_cast<uint8_t>((a[2 * j] + a[2 * j + 1] + b[2 * j] + b[2 * j + 1]) >> 2);
        }
    }
}

void bgrx_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const int32_t bpp = bgrx_bytes(dst.fourcc);
    for_each_planar_row(dst, src, 1, [&](int64_t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out) {
        for (int64_t x = 0; x < src.width; ++x)
            put_bgrx(out + x * bpp, bpp, to_bgr(py[x], pu[x], pv[x]));
    });
}

void y800_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    // The source is presented as a one-plane "Y800" image so that only luma is copied. Both
    // descriptors were passed by value, so changing them does not affect the caller's.
    img::img_descriptor y_src = src;
    y_src.fourcc = make_fourcc("Y800");
    y_src.size = img_size(y_src.fourcc, src.width, src.height);
    for (int i = 1; i < 4; ++i)
        y_src.planes[i] = {};
    dst.size = y_src.size;
    copy_image(dst, y_src);
}

void yu8p_from_packed(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const packed_yuv l = layout_of(src.fourcc);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src, 0, y);
        uint8_t* oy = row_of(dst, 0, y);
        uint8_t* ou = row_of(dst, 1, y);
        uint8_t* ov = row_of(dst, 2, y);
        // Only whole groups are converted: a width of 10 with four-pixel groups gives two groups,
        // and columns 8 and 9 are not written. The group's U and V are repeated for each of its
        // pixels, without interpolation.
        for (int64_t g = 0; g < src.width / l.group; ++g) {
            const uint8_t* p = in + g * l.bytes;
            for (int32_t k = 0; k < l.group; ++k) {
                const int64_t x = g * l.group + k;
                oy[x] = p[l.y_at[k]];
                ou[x] = p[l.u_at];
                ov[x] = p[l.v_at];
            }
        }
    }
}

void packed_from_yu8p(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const packed_yuv l = layout_of(dst.fourcc);
    // The group layout comes from the destination here. Luma is stored directly while the chroma
    // of the group's pixels is summed, to be averaged once the group is complete.
    for_each_planar_row(dst, src, 1, [&](int64_t, const uint8_t* iy, const uint8_t* iu, const uint8_t* iv, uint8_t* out) {
        for (int64_t g = 0; g < src.width / l.group; ++g) {
            uint8_t* p = out + g * l.bytes;
            int32_t u = 0;
            int32_t v = 0;
            for (int32_t k = 0; k < l.group; ++k) {
                const int64_t x = g * l.group + k;
                p[l.y_at[k]] = iy[x];
                u += iu[x];
                v += iv[x];
            }
            // The shift is the base-2 logarithm of the group size, so it divides by the pixel
            // count and rounds down: U values 100, 101, 102, 104 sum to 407 and give 101. A layout
            // with another group size would need its own shift.
            const int shift = l.group == 4 ? 2 : 1;
            p[l.u_at] = static_cast<uint8_t>(u >> shift);
            p[l.v_at] = static_cast<uint8_t>(v >> shift);
        }
    });
}

void i420_from_packed(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const packed_yuv l = layout_of(src.fourcc);
    // A two-pixel group covers one I420 chroma column, a four-pixel group covers two, which then
    // receive the same value.
    const int32_t chroma_per_group = l.group / 2; // I420 chroma columns a group covers
    // Rows are handled in pairs, luma included, so an odd last row is not written at all.
    for (int64_t i = 0; i < src.height / 2; ++i) {
        const uint8_t* a = row_of(src, 0, 2 * i);
        const uint8_t* b = row_of(src, 0, 2 * i + 1);
        for (int r = 0; r < 2; ++r) {
            const uint8_t* in = r == 0 ? a : b;
            uint8_t* out = row_of(dst, 0, 2 * i + r);
            for (int64_t g = 0; g < src.width / l.group; ++g)
                for (int32_t k = 0; k < l.group; ++k)
                    out[g * l.group + k] = in[g * l.bytes + l.y_at[k]];
        }
        uint8_t* ou = row_of(dst, 1, i);
        uint8_t* ov = row_of(dst, 2, i);
        for (int64_t g = 0; g < src.width / l.group; ++g) {
            // Chroma is already shared horizontally within a group, so only the two rows are
            // averaged, rounding down: 100 and 103 give 101.
            const auto u = static_cast<uint8_t>((a[g * l.bytes + l.u_at] + b[g * l.bytes + l.u_at]) >> 1);
            const auto v = static_cast<uint8_t>((a[g * l.bytes + l.v_at] + b[g * l.bytes + l.v_at]) >> 1);
            for (int32_t c = 0; c < chroma_per_group; ++c) {
                ou[g * chroma_per_group + c] = u;
                ov[g * chroma_per_group + c] = v;
            }
        }
    }
}

void bgrx_from_packed(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const packed_yuv l = layout_of(src.fourcc);
    const int32_t bpp = bgrx_bytes(dst.fourcc);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src, 0, y);
        uint8_t* out = row_of(dst, 0, y);
        for (int64_t g = 0; g < src.width / l.group; ++g) {
            const uint8_t* p = in + g * l.bytes;
            // All pixels of the group are converted with the same U and V; only the Y byte
            // changes.
            for (int32_t k = 0; k < l.group; ++k)
                put_bgrx(out + (g * l.group + k) * bpp, bpp, to_bgr(p[l.y_at[k]], p[l.u_at], p[l.v_at]));
        }
    }
}

void y800_from_packed(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const packed_yuv l = layout_of(src.fourcc);
    for (int64_t y = 0; y < src.height; ++y) {
        const uint8_t* in = row_of(src, 0, y);
        uint8_t* out = row_of(dst, 0, y);
        // Picks out the Y bytes and skips U and V; no colour arithmetic is involved, so luma is
        // passed on exactly.
        for (int64_t g = 0; g < src.width / l.group; ++g)
            for (int32_t k = 0; k < l.group; ++k)
                out[g * l.group + k] = in[g * l.bytes + l.y_at[k]];
    }
}

void bgrx_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const int32_t bpp = bgrx_bytes(dst.fourcc);
    // Each 2x2 block of pixels shares one chroma sample: rows are halved by the row walker,
    // columns by x / 2 here.
    for_each_planar_row(dst, src, 2, [&](int64_t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out) {
        for (int64_t x = 0; x < src.width; ++x)
            put_bgrx(out + x * bpp, bpp, to_bgr(py[x], pu[x / 2], pv[x / 2]));
    });
}

void i420_from_y800(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    copy_luma(dst, src);
    // 128 is the chroma midpoint that to_bgr subtracts, so converting the result to colour gives
    // pure greys.
    for (int plane = 1; plane <= 2; ++plane)
        for (int64_t i = 0; i < src.height / 2; ++i)
            std::memset(row_of(dst, plane, i), 128, static_cast<std::size_t>(src.width / 2));
}

void y800_from_i420(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    copy_luma(dst, src);
}

void colour_from_yugp(img::img_descriptor dst, img::img_descriptor src)
{
    if (!positive(src))
        return;
    const bool wide = dst.fourcc == make_fourcc("RGB6");
    // An "RGB6" pixel is four 16-bit words, hence 8 bytes.
    const int32_t bpp = wide ? 8 : bgrx_bytes(dst.fourcc);
    // Samples are assembled from bytes, low byte first, so neither the row's alignment nor the
    // host's byte order matters.
    const auto word = [](const uint8_t* row, int64_t x) { return static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8); };
    for_each_planar_row(dst, src, 1, [&](int64_t, const uint8_t* py, const uint8_t* pu, const uint8_t* pv, uint8_t* out) {
        for (int64_t x = 0; x < src.width; ++x) {
            const yuv16_bgr c = yuv16_to_bgr(word(py, x), word(pu, x), word(pv, x));
            uint8_t* p = out + x * bpp;
            if (wide) {
                // The words are stored in the order B, G, R, then a full fourth word, again low
                // byte first.
                const uint16_t words[4] = {c.b, c.g, c.r, 0xFFFF};
                for (int i = 0; i < 4; ++i) {
                    p[2 * i] = static_cast<uint8_t>(words[i]);
                    p[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
                }
            } else {
                // The 8-bit outputs keep the high byte without rounding: 0x12FF becomes 0x12.
                put_bgrx(p, bpp, {static_cast<uint8_t>(c.b >> 8), static_cast<uint8_t>(c.g >> 8),
                                  static_cast<uint8_t>(c.r >> 8)});
            }
        }
    });
}

} // namespace img_pipe::kernels_generic
