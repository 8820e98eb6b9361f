// Text box layout and the per-format sample writers of the overlay.
#include "img_pipe/text_overlay.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/fourcc_names.h"
#include "img_pipe/overlay_font.h"
#include "img_pipe/packed_format_info.h"
#include "img_pipe/transform_state.h"

#include <algorithm>
#include <cmath>

namespace img_pipe {
namespace {

using gds_helper::make_fourcc;

// Draws a text box directly into plane 0 of an image, in the image's own sample format. draw_text
// checks its arguments, picks a writer and pixel group from the fourcc, converts both colours to
// samples once, and then paints the box row by row. Each painted pixel goes through put_pixel, and
// for the packed 10 and 12-bit layouts on to set_packed. Clipping happens in draw_text alone, so
// the writers rely on coordinates that are already inside the image. The chroma planes of planar
// formats are not touched.
enum class writer {
    none, byte_l, word_l256, word_l4, word_l16, packed10, packed12, bgr3, bgr4, rgb6, yuy2, uyvy, y411, y412,
};

struct format_writer {
    writer kind = writer::none;
    int32_t group = 1; ///< pixels written together; only whole groups are drawn
};

using fourcc_names::is_one_of;

// Maps a fourcc to its writer. A code that matches nothing keeps the kind none, which makes
// draw_text return without drawing.
format_writer writer_for(uint32_t f) noexcept
{
    if (is_one_of(f, {"Y800", "BA81", "GBRG", "GRBG", "RGGB", "I420", "YV12", "SGB6", "YU8p"}))
        return {writer::byte_l};
    if (is_one_of(f, {"Y16 ", "BG16", "GB16", "BA16", "RG16", "YUGp"}))
        return {writer::word_l256};
    if (is_one_of(f, {"Y10 ", "BG10", "GB10", "BA10", "RG10"}))
        return {writer::word_l4};
    if (is_one_of(f, {"Y12 ", "BG12", "GB12", "BA12", "RG12"}))
        return {writer::word_l16};
    // The group is the number of pixels that share bytes: four 10-bit pixels take 5 bytes, two
    // 12-bit pixels take 3.
    const packing_kind kind = packed_format_info(f).kind;
    if (kind == packing_kind::mipi10 || kind == packing_kind::lsb_first10)
        return {writer::packed10, 4};
    if (kind == packing_kind::mipi12 || kind == packing_kind::packed12 || kind == packing_kind::lsb_first12)
        return {writer::packed12, 2};
    if (f == make_fourcc("BGR3"))
        return {writer::bgr3};
    if (f == make_fourcc("BGR4"))
        return {writer::bgr4};
    if (f == make_fourcc("RGB6"))
        return {writer::rgb6};
    if (f == make_fourcc("YUY2"))
        return {writer::yuy2, 2};
    if (f == make_fourcc("UYVY"))
        return {writer::uyvy, 2};
    if (f == make_fourcc("Y411"))
        return {writer::y411, 4};
    if (f == make_fourcc("Y412"))
        return {writer::y412, 4};
    return {};
}

// Everything a pixel of one colour needs, computed once per colour.
struct colour_samples {
    // Stays false for an alpha of 0, and such pixels keep the image's content.
    bool drawn = false;
    uint8_t r = 0, g = 0, b = 0, a = 0;
    uint8_t l = 0;
    uint8_t y = 0, u = 0, v = 0;
};

colour_samples samples_of(uint32_t colour) noexcept
{
    colour_samples c;
    c.r = static_cast<uint8_t>(colour);
    c.g = static_cast<uint8_t>(colour >> 8);
    c.b = static_cast<uint8_t>(colour >> 16);
    c.a = static_cast<uint8_t>(colour >> 24);
    c.drawn = c.a != 0;
    // The weights add up to 1, so the limit below only catches rounding above 255 before the cast,
    // which truncates: pure red gives 76.245 and is stored as 76.
    const float l = std::fma(static_cast<float>(c.r), 0.299f,
                             std::fma(static_cast<float>(c.g), 0.587f, static_cast<float>(c.b) * 0.114f));
    c.l = static_cast<uint8_t>(std::min(l, 255.0f));
    const int r = c.r;
    const int g = c.g;
    const int b = c.b;
    // These weights add up to 255, not 256, so white gives 65025 >> 8 = 254 and no clamp is
    // needed.
    c.y = static_cast<uint8_t>((76 * r + 150 * g + 29 * b) >> 8);
    // 32768 is the neutral value 128 before the shift. The clamp is needed at the extremes: pure
    // blue gives (33405 + 32768) >> 8 = 258, stored as 255.
    c.u = static_cast<uint8_t>(std::clamp((131 * b - 44 * r - 86 * g + 32768) >> 8, 0, 255));
    c.v = static_cast<uint8_t>(std::clamp((131 * r - 109 * g - 21 * b + 32768) >> 8, 0, 255));
    return c;
}

// Writes the low byte first whatever the processor's byte order, and p need not be aligned.
void store16(uint8_t* p, uint32_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Replaces one sample inside a packed group and keeps the bits of its neighbours, which is why
// shared bytes are read before they are written.
void set_packed(uint8_t* row, int32_t x, uint32_t value, packing_kind kind) noexcept
{
    switch (kind) {
    case packing_kind::mipi10: {
        // Four pixels take 5 bytes: the upper 8 bits of each in its own byte, the lower 2 bits
        // together in the fifth. For x = 6 the group starts at byte 5, and k = 2 selects b[2] and
        // bits 4..5 of b[4].
        uint8_t* b = row + int64_t{x} / 4 * 5;
        const int k = x % 4;
        b[k] = static_cast<uint8_t>(value >> 2);
        b[4] = static_cast<uint8_t>((b[4] & ~(3 << (2 * k))) | (value & 3) << (2 * k));
        break;
    }
    case packing_kind::lsb_first10: {
        // The 5 bytes are handled as one 40-bit little-endian number, so a sample may cross a byte
        // border: x = 5 occupies bits 10..19 of the second group. All five bytes are written back,
        // so the whole group must lie within the row.
        uint8_t* b = row + int64_t{x} / 4 * 5;
        uint64_t w = 0;
        for (int i = 0; i < 5; ++i)
            w |= uint64_t{b[i]} << (8 * i);
        const int shift = 10 * (x % 4);
        w = (w & ~(uint64_t{0x3FF} << shift)) | uint64_t{value & 0x3FF} << shift;
        for (int i = 0; i < 5; ++i)
            b[i] = static_cast<uint8_t>(w >> (8 * i));
        break;
    }
    case packing_kind::mipi12: {
        uint8_t* b = row + int64_t{x} / 2 * 3;
        // The third byte holds both low nibbles, the even pixel's in its lower half and the odd
        // pixel's in its upper half.
        const int k = x % 2;
        b[k] = static_cast<uint8_t>(value >> 4);
        b[2] = static_cast<uint8_t>(k == 0 ? (b[2] & 0xF0) | (value & 0xF) : (b[2] & 0x0F) | (value & 0xF) << 4);
        break;
    }
    case packing_kind::packed12: {
        // Here the shared nibbles sit in the middle byte, between the two bytes of upper bits.
        uint8_t* b = row + int64_t{x} / 2 * 3;
        if (x % 2 == 0) {
            b[0] = static_cast<uint8_t>(value >> 4);
            b[1] = static_cast<uint8_t>((b[1] & 0xF0) | (value & 0xF));
        } else {
            b[2] = static_cast<uint8_t>(value >> 4);
            b[1] = static_cast<uint8_t>((b[1] & 0x0F) | (value & 0xF) << 4);
        }
        break;
    }
    default: { // LSB-first 12
        uint8_t* b = row + int64_t{x} / 2 * 3;
        uint32_t w = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16;
        const int shift = 12 * (x % 2);
        w = (w & ~(0xFFFu << shift)) | (value & 0xFFF) << shift;
        b[0] = static_cast<uint8_t>(w);
        b[1] = static_cast<uint8_t>(w >> 8);
        b[2] = static_cast<uint8_t>(w >> 16);
        break;
    }
    }
}

// Does no bounds checks: x and y must lie in the image, and x in a complete group of the format.
// Samples are replaced, never blended.
void put_pixel(const img::img_descriptor& image, writer kind, packing_kind packing, int32_t x, int32_t y,
               const colour_samples& c) noexcept
{
    uint8_t* row = image.planes[0].data + int64_t{y} * image.planes[0].pitch;
    switch (kind) {
    case writer::byte_l: row[x] = c.l; break;
    // The 8-bit level is scaled to the top of each sample range: 255 becomes 65280 here, 1020 for
    // 10 bits and 4080 for 12 bits.
    case writer::word_l256: store16(row + int64_t{x} * 2, uint32_t{c.l} * 256); break;
    case writer::word_l4: store16(row + int64_t{x} * 2, uint32_t{c.l} * 4); break;
    case writer::word_l16: store16(row + int64_t{x} * 2, uint32_t{c.l} * 16); break;
    case writer::packed10: set_packed(row, x, uint32_t{c.l} * 4, packing); break;
    case writer::packed12: set_packed(row, x, uint32_t{c.l} * 16, packing); break;
    case writer::bgr3: {
        uint8_t* p = row + int64_t{x} * 3;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        break;
    }
    case writer::bgr4: {
        uint8_t* p = row + int64_t{x} * 4;
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = c.a;
        break;
    }
    case writer::rgb6: {
        uint8_t* p = row + int64_t{x} * 8;
        store16(p, uint32_t{c.b} * 256);
        store16(p + 2, uint32_t{c.g} * 256);
        store16(p + 4, uint32_t{c.r} * 256);
        // The fourth word is full scale whatever the colour's alpha, unlike bgr4, which stores the
        // alpha itself.
        store16(p + 6, 0xFFFF);
        break;
    }
    case writer::yuy2: {
        uint8_t* p = row + int64_t{x} / 2 * 4;
        // Two pixels share one U and one V, so the pixel painted last sets the chroma of both. For
        // x = 5 the group starts at byte 8 and the luma goes to byte 10.
        p[(x % 2) * 2] = c.y, p[1] = c.u, p[3] = c.v;
        break;
    }
    case writer::uyvy: {
        uint8_t* p = row + int64_t{x} / 2 * 4;
        p[1 + (x % 2) * 2] = c.y, p[0] = c.u, p[2] = c.v;
        break;
    }
    case writer::y411: { // U Y Y V Y Y
        uint8_t* p = row + int64_t{x} / 4 * 6;
        constexpr int y_at[4] = {1, 2, 4, 5};
        p[y_at[x % 4]] = c.y, p[0] = c.u, p[3] = c.v;
        break;
    }
    case writer::y412: { // Y Y U Y Y V
        uint8_t* p = row + int64_t{x} / 4 * 6;
        constexpr int y_at[4] = {0, 1, 3, 4};
        p[y_at[x % 4]] = c.y, p[2] = c.u, p[5] = c.v;
        break;
    }
    case writer::none: break;
    }
}

} // namespace

// The text is n bytes long and needs no terminator; s is the side in pixels of one font dot. The
// low half of colours is the foreground and the high half the background, each with red in its
// lowest byte and alpha in its highest. A coordinate of -1 centres the box on that axis.
void draw_text(const img::img_descriptor& image, text_position pos, int32_t s, uint64_t n, const char* text,
               uint64_t colours) noexcept
{
    // A position below -1 would place the box before the buffer.
    if (n == 0 || text == nullptr || s < 1 || pos.x < -1 || pos.y < -1 || pos.x >= image.width ||
        pos.y >= image.height)
        return;
    const format_writer fw = writer_for(image.fourcc);
    if (fw.kind == writer::none || !image_fits_buffer(image))
        return;
    const packing_kind packing = packed_format_info(image.fourcc).kind;
    const colour_samples fg = samples_of(static_cast<uint32_t>(colours));
    const colour_samples bg = samples_of(static_cast<uint32_t>(colours >> 32));
    // 64 bits, saturating: a long text at a large scale must not wrap the
    // box width into something that fits.
    const int64_t glyph_w = 8 * int64_t{s} + 1;
    constexpr int64_t huge = int64_t{1} << 62;
    // Each glyph is 8 dots plus one separating column, and the box has one more column at its
    // left: 3 characters at scale 2 give 3 x 17 + 1 = 52. The cap of 2^62 leaves room to add x0
    // without overflow.
    const int64_t box_w = n > static_cast<uint64_t>(huge / glyph_w) ? huge : static_cast<int64_t>(n) * glyph_w + 1;
    const int64_t box_h = 8 * int64_t{s} + 2;
    int64_t x0 = pos.x;
    int64_t y0 = pos.y;
    // A box at least as wide as the image starts at column 0 and is cut off at the right.
    if (x0 == -1)
        x0 = box_w < image.width ? (image.width - box_w) / 2 : 0;
    if (y0 == -1)
        y0 = box_h < image.height ? (image.height - box_h) / 2 : 0;
    // Packed layouts and YUV groups are written only in whole groups inside
    // the row, so no byte past the row's end is touched.
    const int64_t drawable_w = image.width / fw.group * fw.group;
    // For a width of 10 and groups of 4, drawing ends at column 8.
    const int64_t x_end = std::min(x0 + box_w, drawable_w);
    const auto& font = overlay_font();

    // The limits are tested here as well because the separator after a glyph is painted without a
    // check of its own.
    const auto paint = [&](int64_t x, int64_t y, const colour_samples& c) {
        if (c.drawn && x < x_end && y < image.height)
            put_pixel(image, fw.kind, packing, static_cast<int32_t>(x), static_cast<int32_t>(y), c);
    };
    const auto background_row = [&](int64_t y) {
        if (y >= image.height)
            return;
        for (int64_t x = x0; x < x_end; ++x)
            paint(x, y, bg);
    };

    background_row(y0);
    for (int row = 0; row < 8; ++row) {
        for (int32_t k = 0; k < s; ++k) {
            // Rows only increase from here, so the first one below the image also ends the
            // drawing, bottom border included.
            const int64_t y = y0 + 1 + int64_t{row} * s + k;
            if (y >= image.height)
                return;
            int64_t x = x0;
            paint(x++, y, bg);
            for (uint64_t ch = 0; ch < n && x < x_end; ++ch) {
                // The cast to unsigned char keeps bytes above 127 from becoming negative indices.
                // Each glyph has 8 bytes, one per dot row, with bit 7 at the left.
                const uint8_t bits = font[static_cast<std::size_t>(static_cast<unsigned char>(text[ch])) * 8 +
                                          static_cast<std::size_t>(row)];
                for (int bit = 7; bit >= 0 && x < x_end; --bit)
                    for (int32_t r = 0; r < s && x < x_end; ++r)
                        paint(x++, y, (bits >> bit) & 1 ? fg : bg);
                paint(x++, y, bg);
            }
        }
    }
    background_row(y0 + box_h - 1);
}

} // namespace img_pipe
