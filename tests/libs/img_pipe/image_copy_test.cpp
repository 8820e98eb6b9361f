// Row, image and chroma-plane copies, the narrow-image pass-through and the
// line-buffer size. Destinations end at an inaccessible page, so a copy one
// byte too long faults.
#include "img_pipe/image_copy.h"

#include "fourcc_text.h"
#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using gds_helper::make_fourcc;
using orv_test::guarded_buffer;
using img_pipe_test::fcc;

// Gives bytes that count up from first, so with the default each value is its source offset plus
// one and a misplaced byte shows where it came from. Values would wrap after 255; the longest
// buffer here needs only 36.
std::vector<uint8_t> counting(std::size_t n, uint8_t first = 1)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Takes pitch and size as given instead of deriving them from the format, so a test can pass a
// zero pitch, padded rows or a short size. Only plane 0 is set, and the descriptor merely points
// at data, which must outlive it.
img::img_descriptor single_plane(uint32_t fourcc, int32_t w, int32_t h, uint8_t* data, int32_t pitch, int32_t size)
{
    img::img_descriptor d;
    d.fourcc = fourcc;
    d.width = w;
    d.height = h;
    d.size = size;
    d.planes[0] = {data, pitch};
    return d;
}

TEST(copy_lines, positive_count_copies_row_by_row_between_pitches)
{
    const std::vector<uint8_t> src = counting(3 * 6);
    guarded_buffer dst(3 * 4);
    // The arguments are destination and its pitch, source and its pitch, row count, then bytes per
    // row. Each 6-byte source row gives its first 4 bytes, so 5, 6, 11, 12, 17 and 18 must not
    // appear.
    img_pipe::copy_lines(dst.data(), 4, src.data(), 6, 3, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 7, 8, 9, 10, 13, 14, 15, 16}));
}

TEST(copy_lines, negative_count_flips_rows)
{
    const std::vector<uint8_t> src = counting(12);
    guarded_buffer dst(12);
    // The sign of the count asks for the flip and its magnitude gives the rows: with -3,
    // destination row 0 receives source row 2, bytes 9 to 12.
    img_pipe::copy_lines(dst.data(), 4, src.data(), 4, -3, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
              (std::vector<uint8_t>{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));
}

TEST(copy_lines, negative_count_into_bottom_up_buffer_is_one_block)
{
    // Destination pitch -4 points upward: the pointer is the bottom row, and
    // the flipped copy is a single 12-byte block starting two rows below it.
    const std::vector<uint8_t> src = counting(12);
    guarded_buffer dst(12);
    // The flip and the upward pitch cancel out, so the buffer must end up in plain source order.
    img_pipe::copy_lines(dst.data() + 8, -4, src.data(), 4, -3, 4);
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), src);
}

TEST(copy_lines, zero_count_or_length_copies_nothing)
{
    const std::vector<uint8_t> src = counting(8);
    // The 0xEE fill lies outside the source values 1 to 8, so a single written byte would show.
    guarded_buffer dst(8, 0xEE);
    img_pipe::copy_lines(dst.data(), 4, src.data(), 4, 0, 4);
    img_pipe::copy_lines(dst.data(), 4, src.data(), 4, 2, 0);
    for (uint8_t b : dst.bytes())
        EXPECT_EQ(b, 0xEE);
}

TEST(copy_image, honours_both_pitches_and_leaves_padding)
{
    std::vector<uint8_t> src = counting(10);
    guarded_buffer dst(16, 0xEE);
    // Rows are 5 bytes in an 8-byte destination pitch. The 3 bytes after each row belong to the
    // caller and must keep their fill, so copying whole pitches would fail here.
    img_pipe::copy_image(single_plane(fcc("Y800"), 5, 2, dst.data(), 8, 16),
                         single_plane(fcc("Y800"), 5, 2, src.data(), 5, 10));
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 6, 7, 8, 9, 10, 0xEE, 0xEE, 0xEE}));
}

TEST(copy_image, unpitched_buffers_copy_the_smaller_size)
{
    std::vector<uint8_t> src = counting(10);
    guarded_buffer dst(6, 0xEE);
    // With both pitches zero there are no rows to step through, so even an unknown format is
    // copied as one block. The length is min(6, 10) = 6; taking the source's 10 would run into the
    // guard page.
    img_pipe::copy_image(single_plane(fcc("ZZZZ"), 5, 2, dst.data(), 0, 6),
                         single_plane(fcc("ZZZZ"), 5, 2, src.data(), 0, 10));
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), counting(6));
}

TEST(copy_image, equal_pitches_copy_at_once_up_to_the_smaller_size)
{
    std::vector<uint8_t> src = counting(8);
    guarded_buffer dst(8, 0xEE);
    // Two 16-bit pixels fill the 4-byte pitch exactly, so there is no padding to preserve and both
    // rows can go as one run of 8 bytes.
    img_pipe::copy_image(single_plane(fcc("RAW2"), 2, 2, dst.data(), 4, 8),
                         single_plane(fcc("RAW2"), 2, 2, src.data(), 4, 8));
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), src);
}

TEST(copy_image, different_format_or_size_copies_nothing)
{
    std::vector<uint8_t> src = counting(24);
    guarded_buffer dst(24, 0xEE);
    const struct {
        const char* dst_fourcc;
        int32_t dst_w;
        int32_t dst_h;
    } cases[] = {{"BGR4", 2, 2}, {"BGR3", 3, 2}, {"BGR3", 2, 3}};
    // Each case changes one property against the 2x2 BGR3 source: format, width or height. Pitch
    // and size stay equal, so only that difference can stop the copy. The cases share one buffer,
    // so a stray write would also fail the cases after it.
    for (const auto& c : cases) {
        img_pipe::copy_image(single_plane(fcc(c.dst_fourcc), c.dst_w, c.dst_h, dst.data(), 6, 24),
                             single_plane(fcc("BGR3"), 2, 2, src.data(), 6, 24));
        for (uint8_t b : dst.bytes())
            EXPECT_EQ(b, 0xEE) << c.dst_fourcc;
    }
}

TEST(copy_image, unknown_format_with_pitches_is_not_copied)
{
    std::vector<uint8_t> src = counting(8);
    guarded_buffer dst(8, 0xEE);
    // Same unknown format as in the unpitched test, but with pitches set the copy goes by rows,
    // and a row's byte length cannot be worked out without bits per pixel. Matching pitches and
    // sizes do not change that.
    img_pipe::copy_image(single_plane(fcc("ZZZZ"), 4, 2, dst.data(), 4, 8),
                         single_plane(fcc("ZZZZ"), 4, 2, src.data(), 4, 8));
    for (uint8_t b : dst.bytes())
        EXPECT_EQ(b, 0xEE);
}

TEST(copy_image, compressed_data_is_one_block_of_the_smaller_size)
{
    std::vector<uint8_t> src = counting(8);
    guarded_buffer dst(5, 0xEE);
    // MJPG has 0 bits per pixel, so the pitch of 4 and the 4x2 geometry say nothing about its
    // length. The sizes decide: min(5, 8) = 5 bytes.
    img_pipe::copy_image(single_plane(fcc("MJPG"), 4, 2, dst.data(), 4, 5),
                         single_plane(fcc("MJPG"), 4, 2, src.data(), 4, 8));
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), counting(5));
}

TEST(copy_image, i420_chroma_planes_take_half_the_rows)
{
    // 4x4 I420 with padded pitches: Y pitch 6, chroma pitch 3 in the source.
    std::vector<uint8_t> src(4 * 6 + 2 * 2 * 3);
    std::iota(src.begin(), src.end(), uint8_t{1});
    img::img_descriptor s;
    s.fourcc = fcc("I420");
    s.width = 4;
    s.height = 4;
    s.size = static_cast<int32_t>(src.size());
    s.planes[0] = {src.data(), 6};
    s.planes[1] = {src.data() + 24, 3};
    s.planes[2] = {src.data() + 30, 3};

    guarded_buffer dst(24);
    // The destination is tightly packed, 16 + 4 + 4 = 24 bytes, so every plane has a different
    // pitch from the source and must be copied row by row.
    const img::img_descriptor d = img::make_img_descriptor(fcc("I420"), 4, 4, 24, dst.data());
    img_pipe::copy_image(d, s);
    // Luma rows start at source values 1, 7, 13 and 19, chroma rows at 25, 28, 31 and 34. The
    // gaps, such as 5, 6 and 27, are source padding.
    const std::vector<uint8_t> expected{1,  2,  3,  4,  7,  8,  9,  10, 13, 14, 15, 16, 19, 20, 21, 22,
                                        25, 26, 28, 29, 31, 32, 34, 35};
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), expected);
}

TEST(copy_chroma_planes, copies_planes_one_and_two_only)
{
    // 3x2 YUGp: 6 bytes per row in each plane.
    std::vector<uint8_t> src = counting(36);
    guarded_buffer dst(36, 0xEE);
    const img::img_descriptor s = img::make_img_descriptor(fcc("YUGp"), 3, 2, 36, src.data());
    const img::img_descriptor d = img::make_img_descriptor(fcc("YUGp"), 3, 2, 36, dst.data());
    img_pipe::copy_chroma_planes(d, s);
    // A plane is 2 rows of 6 bytes, so bytes 0 to 11 are plane 0 and must keep their fill, while
    // planes 1 and 2 fill 12 to 35.
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(dst.data()[i], 0xEE) << i;
    for (std::size_t i = 12; i < 36; ++i)
        EXPECT_EQ(dst.data()[i], src[i]) << i;
}

TEST(copy_kernel, narrow_images_pass_through_wider_ones_do_not)
{
    std::vector<uint8_t> src = counting(10);
    guarded_buffer dst(10, 0xEE);
    const auto four = single_plane(fcc("Y800"), 4, 2, dst.data(), 5, 10);
    EXPECT_TRUE(img_pipe::copy_kernel(four, single_plane(fcc("Y800"), 4, 2, src.data(), 5, 10)));
    // Offset 5 is the start of the second row at pitch 5, so the value 6 shows that the copy went
    // past the first row.
    EXPECT_EQ(dst.data()[5], 6);

    guarded_buffer untouched(10, 0xEE);
    // One pixel more than the accepted width of 4. The refusal must also leave the destination
    // alone, hence a fresh buffer.
    const auto five = single_plane(fcc("Y800"), 5, 2, untouched.data(), 5, 10);
    EXPECT_FALSE(img_pipe::copy_kernel(five, single_plane(fcc("Y800"), 5, 2, src.data(), 5, 10)));
    for (uint8_t b : untouched.bytes())
        EXPECT_EQ(b, 0xEE);
}

TEST(copy_kernel, planar_yuv_copies_chroma_only)
{
    std::vector<uint8_t> src = counting(12);
    guarded_buffer dst(12, 0xEE);
    // Width 2 is narrow too, yet plane 0 stays unwritten: for planar YUV the chroma-only copy wins
    // over the whole-image one. Planes are 4 bytes each, so offset 4 opens plane 1 and offset 11
    // closes plane 2.
    EXPECT_TRUE(img_pipe::copy_kernel(img::make_img_descriptor(fcc("YU8p"), 2, 2, 12, dst.data()),
                                      img::make_img_descriptor(fcc("YU8p"), 2, 2, 12, src.data())));
    EXPECT_EQ(dst.data()[0], 0xEE);
    EXPECT_EQ(dst.data()[4], 5);
    EXPECT_EQ(dst.data()[11], 12);
}

TEST(unpack_line_buffer_size, two_rows_of_the_format)
{
    // Sizes are two rows of width * bits / 8: Y10p gives 100 * 10 / 8 = 125, doubled to 250, and
    // RG12 gives 14, doubled to 28. Y16 has the same 16 bits as RG12 but needs no buffer, so 0
    // does not mean that a format is unknown.
    const struct {
        const char* fourcc;
        int32_t width;
        int64_t size;
    } cases[] = {{"Y10p", 100, 250}, {"Y16 ", 100, 0}, {"Y800", 100, 0}, {"BGR3", 3, 18},
                 {"RG12", 7, 28},    {"ZZZZ", 100, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(img_pipe::unpack_line_buffer_size(fcc(c.fourcc), c.width), c.size) << c.fourcc;
}

} // namespace
