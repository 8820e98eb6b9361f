// Format names, image labels and the text overlay.
#include "img_pipe/image_names.h"
#include "fourcc_text.h"
#include "img_pipe/overlay_font.h"
#include "img_pipe/text_overlay.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using orv_test::guarded_buffer;
using img_pipe_test::fcc;

// A code without a name gives an empty string from fourcc_name, while format_label falls back to
// the four characters of the code, so "ABCD" is nameless in one and "[ABCD]" in the other.
TEST(format_names, names_and_labels)
{
    EXPECT_EQ(img_pipe::fourcc_name(0), "NULL");
    EXPECT_EQ(img_pipe::fourcc_name(fcc("Y16 ")), "Mono16");
    EXPECT_EQ(img_pipe::fourcc_name(fcc("BA10")), "GRBG10");
    EXPECT_EQ(img_pipe::fourcc_name(fcc("SGB6")), "YUV420_YVU_semiplanar");
    EXPECT_EQ(img_pipe::fourcc_name(fcc("ABCD")), "");
    std::string label;
    img_pipe::format_label(label, {fcc("BGR4"), 640, 480, 0});
    EXPECT_EQ(label, "[BGRA32] (640/480)");
    img_pipe::format_label(label, {fcc("ABCD"), 640, 480, 0});
    EXPECT_EQ(label, "[ABCD] (640/480)");
    std::vector<uint8_t> pixels(16);
    // The fourth argument is the byte size, which describe_image appends as a signed number even
    // when it is negative. The buffer has only 16 bytes for a 640 x 480 image, so the text has to
    // come from the descriptor and not from the samples.
    img_pipe::describe_image(label, img::make_img_descriptor(fcc("Y800"), 640, 480, -5, pixels.data()));
    EXPECT_EQ(label, "[Mono8] (640/480) [-5]");
}

TEST(overlay_font, blank_codes_and_a_glyph_for_every_other)
{
    // The font is a flat table of 256 glyphs with eight row bytes each, so row 2 of "A" (code 65)
    // is entry 65 * 8 + 2 = 522.
    const auto& font = img_pipe::overlay_font();
    for (int code = 0; code < 256; ++code) {
        bool any = false;
        for (int row = 0; row < 8; ++row)
            any = any || font[static_cast<std::size_t>(code * 8 + row)] != 0;
        // Checked in both directions: codes 0, 32 and 255 must have no pixel set, and every other
        // code must have at least one.
        EXPECT_EQ(any, code != 0 && code != 32 && code != 255) << code;
    }
}

// Colours carry alpha in the top byte and red in the lowest one; alpha 0 means the samples stay as
// they are.
constexpr uint32_t white = 0xFFFFFFFF;
constexpr uint32_t black = 0xFF000000;

// An image prefilled with 0x80, a value that neither black (0) nor white (0xFF) produces, so a
// sample that differs from 0x80 was drawn. The descriptor points into the buffer and is valid only
// as long as this object.
struct y800_image {
    explicit y800_image(int32_t w, int32_t h) : buffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0x80)
    {
        desc = img::make_img_descriptor(fcc("Y800"), w, h, w * h, buffer.data());
    }
    // Rows have no padding, so the width serves as the pitch; coordinates are not range checked.
    uint8_t at(int32_t x, int32_t y) const { return buffer.data()[static_cast<std::size_t>(y * desc.width + x)]; }
    guarded_buffer buffer;
    img::img_descriptor desc;
};

TEST(draw_text, one_character_box_at_scale_one)
{
    y800_image image(40, 30);
    img_pipe::draw_text(image.desc, {10, 10}, 1, 1, "A", img_pipe::colour_pair(white, black));
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            // The box is the 8 x 8 glyph with one extra pixel on each side: 10 pixels, columns and
            // rows 10 to 19.
            const bool inside = x >= 10 && x <= 19 && y >= 10 && y <= 19;
            EXPECT_EQ(image.at(x, y) != 0x80, inside) << x << "," << y;
        }
    EXPECT_EQ(image.at(10, 10), 0) << "box corner in the box colour";
}

TEST(draw_text, transparent_colours_leave_samples)
{
    y800_image glyph_only(40, 30);
    img_pipe::draw_text(glyph_only.desc, {10, 10}, 1, 1, "A", img_pipe::colour_pair(white, 0x00000000));
    EXPECT_EQ(glyph_only.at(10, 10), 0x80) << "no box";
    int changed = 0;
    for (int32_t y = 10; y < 20; ++y)
        for (int32_t x = 10; x < 20; ++x)
            changed += glyph_only.at(x, y) != 0x80;
    // The glyph must set some pixels but not all 100 of the box.
    EXPECT_GT(changed, 0);
    EXPECT_LT(changed, 100);

    y800_image box_only(40, 30);
    img_pipe::draw_text(box_only.desc, {10, 10}, 1, 1, "A", img_pipe::colour_pair(0x00FFFFFF, black));
    int kept = 0;
    for (int32_t y = 10; y < 20; ++y)
        for (int32_t x = 10; x < 20; ++x)
            kept += box_only.at(x, y) == 0x80;
    // The two drawings are complementary: white glyph pixels changed in the first image are the
    // ones left at 0x80 in the second, where the rest of the box turns black.
    EXPECT_EQ(kept, changed) << "exactly the glyph pixels keep their samples";
}

TEST(draw_text, centred_text_wider_than_the_image_is_cut)
{
    y800_image image(20, 12);
    // A coordinate of -1 centres the text on that axis. Five characters of 8 pixels need at least
    // 40 columns and the image has 20, so the start is held at column 0 and the right part is cut.
    // The box covers rows 1 to 10, which leaves rows 0 and 11 untouched.
    img_pipe::draw_text(image.desc, {-1, -1}, 1, 5, "WIDE!", img_pipe::colour_pair(white, black));
    EXPECT_EQ(image.at(0, 1), 0) << "starts at column 0, row (12 - 10) / 2";
    EXPECT_EQ(image.at(19, 1), 0);
    EXPECT_EQ(image.at(0, 0), 0x80);
    EXPECT_EQ(image.at(0, 11), 0x80);
}

TEST(draw_text, refused_positions_and_formats)
{
    y800_image image(20, 20);
    const uint64_t colours = img_pipe::colour_pair(white, black);
    // Negative values other than -1 are refused, and so is 20, the first column or row outside the
    // image.
    for (const img_pipe::text_position pos : {img_pipe::text_position{-2, 0}, img_pipe::text_position{0, -5},
                                              img_pipe::text_position{20, 0}, img_pipe::text_position{0, 20}})
        img_pipe::draw_text(image.desc, pos, 1, 1, "A", colours);
    img_pipe::draw_text(image.desc, {0, 0}, 0, 1, "A", colours);
    img_pipe::draw_text(image.desc, {0, 0}, 1, 0, "A", colours);
    for (uint8_t b : image.buffer.bytes())
        ASSERT_EQ(b, 0x80);

    for (const char* format : {"P180", "PWL2", "MONf", "BGf0"}) {
        const int32_t size = img_pipe::img_size(fcc(format), 16, 16);
        guarded_buffer other(static_cast<std::size_t>(size), 0x11);
        // The buffer has exactly the size of the format, and its unchanged fill shows that
        // draw_text returned without writing.
        img_pipe::draw_text(img::make_img_descriptor(fcc(format), 16, 16, size, other.data()), {0, 0}, 1, 1, "A",
                            colours);
        for (uint8_t b : other.bytes())
            ASSERT_EQ(b, 0x11) << format;
    }
}

TEST(draw_text, samples_per_format)
{
    const uint32_t red = 0xFF0000FF;
    // Glyph and box share one colour, so the first pixel has a known value whatever the shape of
    // the glyph.
    const uint64_t solid = img_pipe::colour_pair(red, red);
    {
        guarded_buffer rgb6(8 * 12 * 12, 0);
        img_pipe::draw_text(img::make_img_descriptor(fcc("RGB6"), 12, 12, 8 * 144, rgb6.data()), {0, 0}, 1, 1, "A",
                            solid);
        const uint8_t* p = rgb6.data();
        // Four little-endian 16-bit channels, blue first: red 0xFF goes to the high byte only and
        // gives 0xFF00, while alpha becomes 0xFFFF.
        EXPECT_EQ((std::vector<uint8_t>(p, p + 8)), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF}));
    }
    {
        guarded_buffer bgr4(4 * 12 * 12, 0);
        img_pipe::draw_text(img::make_img_descriptor(fcc("BGR4"), 12, 12, 4 * 144, bgr4.data()), {0, 0}, 1, 1, "A",
                            solid);
        EXPECT_EQ((std::vector<uint8_t>(bgr4.data(), bgr4.data() + 4)), (std::vector<uint8_t>{0, 0, 0xFF, 0xFF}));
    }
    {
        // YUY2: Y of the pixel, U and V of the two-pixel group.
        guarded_buffer yuy2(2 * 12 * 12, 0);
        img_pipe::draw_text(img::make_img_descriptor(fcc("YUY2"), 12, 12, 2 * 144, yuy2.data()), {0, 0}, 1, 1, "A",
                            solid);
        // Worked out: Y is 19380 >> 8 = 75, U is 21548 >> 8 = 84, and V is 66173 >> 8 = 258, which
        // has to be clamped to 255 because a plain cast to a byte would give 2. The 32768 is the
        // chroma midpoint 128 scaled by 256.
        const int y = (76 * 255) >> 8;
        const int u = (-44 * 255 + 32768) >> 8;
        const int v = (131 * 255 + 32768) >> 8 > 255 ? 255 : (131 * 255 + 32768) >> 8;
        EXPECT_EQ((std::vector<uint8_t>(yuy2.data(), yuy2.data() + 4)),
                  (std::vector<uint8_t>{static_cast<uint8_t>(y), static_cast<uint8_t>(u), static_cast<uint8_t>(y),
                                        static_cast<uint8_t>(v)}));
    }
}

TEST(draw_text, packed_rows_are_written_in_whole_groups_only)
{
    // Y10P, 6 pixels wide: 7 bytes per row; the second group would need
    // bytes 5 to 9. Only the first group is drawn, and the last row ends at
    // the guard page.
    const int32_t pitch = 7;
    guarded_buffer packed(static_cast<std::size_t>(pitch) * 12, 0x00);
    img::img_descriptor d = img::make_img_descriptor(fcc("Y10P"), 6, 12, pitch * 12, packed.data());
    img_pipe::draw_text(d, {0, 0}, 1, 1, "A", img_pipe::colour_pair(white, white));
    // The box is ten rows high and starts at row 0, so rows 10 and 11 are not looked at.
    for (int32_t row = 0; row < 10; ++row) {
        const uint8_t* r = packed.data() + row * pitch;
        EXPECT_NE(r[0], 0) << row;
        EXPECT_EQ(r[5], 0) << row;
        EXPECT_EQ(r[6], 0) << row;
    }
}

} // namespace
