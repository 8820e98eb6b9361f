// Every row of the generic set's kernel tables is reachable through the
// dispatch and passes the bench (guard page, canaries in the row padding,
// striped output equal to whole-image output); golden values of the YUV
// kernels.
#include "img_pipe/generic_yuv_kernels.h"
#include "fourcc_text.h"
#include "img_pipe/kernel_set.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"
#include "kernel_bench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

using img_pipe_test::fcc;

// Undoes the packing of a code by taking its lowest byte first. For "YUY2" the low byte is 'Y' and
// the top byte '2', and each cast to char drops the bits above its byte.
std::string name(uint32_t f)
{
    return {static_cast<char>(f), static_cast<char>(f >> 8), static_cast<char>(f >> 16), static_cast<char>(f >> 24)};
}

// The rows drive the test, but each conversion is requested by its pair of codes, so the dispatch
// has to find a kernel for it. A row without a kernel is collected by name and reported after the
// loops, so one gap does not end the walk.
TEST(generic_tables, every_row_runs_whole_and_striped_on_guarded_buffers)
{
    const img_pipe::kernel_set set = img_pipe::generic_kernel_set();
    int rows = 0;
    std::vector<std::string> without_kernel;
    for (std::size_t t = 0; t < set.table_count; ++t) {
        for (const img_pipe::kernel_entry& row : set.tables[t]()) {
            ++rows;
            if (row.kernel == nullptr) {
                without_kernel.push_back(name(row.src_fourcc) + "->" + name(row.dst_fourcc));
                continue;
            }
            for (const orv_test::bench_geometry& g : orv_test::bench_geometries(row)) {
                // The destination code comes first, the reverse of the "source -> destination"
                // order in the failure message.
                const orv_test::bench_result r = orv_test::run_conversion(row.dst_fourcc, row.src_fourcc, g, 1);
                EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact)
                    << name(row.src_fourcc) << " -> " << name(row.dst_fourcc) << " at " << g.width << "x"
                    << g.height << " padding " << g.padding << ": " << r.describe();
            }
        }
    }
    // Rows without a kernel are counted too. Adding or removing a row in any table means changing
    // this number.
    EXPECT_EQ(rows, 110);
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(without_kernel.empty()) << without_kernel.front();
}

// The size is computed from format and dimensions, not taken from the buffer, so each caller must
// allocate a buffer that fits.
img::img_descriptor image(const char* f, int32_t w, int32_t h, uint8_t* data)
{
    return img::make_img_descriptor(fcc(f), w, h, img_pipe::img_size(fcc(f), w, h), data);
}

// At 1x1 each YU8p plane is a single byte, so the three values in Y, U, V order are the whole
// image. The result is copied out in B, G, R order because the guarded buffer ends with this
// function.
std::vector<uint8_t> yu8p_bgr(uint8_t y, uint8_t u, uint8_t v)
{
    std::vector<uint8_t> src{y, u, v};
    guarded_buffer out(3);
    kg::bgrx_from_yu8p(image("BGR3", 1, 1, out.data()), image("YU8p", 1, 1, src.data()));
    return {out.bytes().begin(), out.bytes().end()};
}

TEST(yuv_kernels, colour_points)
{
    // Chroma 128 is neutral, so both differences vanish and luma alone sets every channel: (64 *
    // 255 + 31) >> 6 = 255.
    EXPECT_EQ(yu8p_bgr(0, 128, 128), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(yu8p_bgr(255, 128, 128), (std::vector<uint8_t>{255, 255, 255}));
    // r = 8192 + 88*127 -> 255, g = 8192 - 45*127 = 2477 -> 39, b = 128.
    EXPECT_EQ(yu8p_bgr(128, 128, 255), (std::vector<uint8_t>{128, 39, 255}));
    // b = 1024 - 111*128 is negative: 0, never wrapped.
    EXPECT_EQ(yu8p_bgr(16, 0, 128)[0], 0);
}

TEST(yuv_kernels, sixteen_bit_yuv_to_colour)
{
    // The 14-bit fixed point of every set: white stays white in every channel.
    const std::vector<uint8_t> src{0xFF, 0xFF, 0x00, 0x80, 0x00, 0x80}; // Y 65535, U = V = 32768
    // One RGB6 pixel takes four 16-bit channels, low byte first.
    guarded_buffer rgb6(8);
    kg::colour_from_yugp(image("RGB6", 1, 1, rgb6.data()), image("YUGp", 1, 1, const_cast<uint8_t*>(src.data())));
    EXPECT_EQ(std::vector<uint8_t>(rgb6.bytes().begin(), rgb6.bytes().end()),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Y 30000, U 40000, V 20000: B 30000 + floor(28999 x 7232 / 16384) = 42800,
    // G 30000 + floor((-5636 x 7232 + 11698 x 12768) / 16384) = 36628, R 12087.
    const std::vector<uint8_t> colour{0x30, 0x75, 0x40, 0x9C, 0x20, 0x4E};
    kg::colour_from_yugp(image("RGB6", 1, 1, rgb6.data()), image("YUGp", 1, 1, const_cast<uint8_t*>(colour.data())));
    // The channels are stored as B, G, R: 42800 is 0xA730, 36628 is 0x8F14 and 12087 is 0x2F37.
    // The fourth channel is expected at full scale.
    EXPECT_EQ(std::vector<uint8_t>(rgb6.bytes().begin(), rgb6.bytes().end()),
              (std::vector<uint8_t>{0x30, 0xA7, 0x14, 0x8F, 0x37, 0x2F, 0xFF, 0xFF}));
    guarded_buffer bgr4(4);
    kg::colour_from_yugp(image("BGR4", 1, 1, bgr4.data()), image("YUGp", 1, 1, const_cast<uint8_t*>(src.data())));
    EXPECT_EQ(std::vector<uint8_t>(bgr4.bytes().begin(), bgr4.bytes().end()), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST(yuv_kernels, chroma_averages_round_down)
{
    // 2x2 YU8p, U plane 10 11 / 12 14 -> 11; V plane all 200.
    std::vector<uint8_t> yu8p{1, 2, 3, 4, 10, 11, 12, 14, 200, 200, 200, 200};
    // Six bytes hold four luma samples and one sample each of U and V. The U sum is 47, and 47 / 4
    // = 11.75 gives 11 where rounding to nearest would give 12.
    guarded_buffer i420(6);
    kg::i420_from_yu8p(image("I420", 2, 2, i420.data()), image("YU8p", 2, 2, yu8p.data()));
    EXPECT_EQ(std::vector<uint8_t>(i420.bytes().begin(), i420.bytes().end()),
              (std::vector<uint8_t>{1, 2, 3, 4, 11, 200}));

    // YUY2 from YU8p averages chroma 100 and 101 to 100.
    std::vector<uint8_t> pair{5, 6, 100, 101, 50, 52};
    guarded_buffer yuy2(4);
    // The packed order is Y, U, Y, V. The V pair 50 and 52 averages to exactly 51, so only U shows
    // the rounding.
    kg::packed_from_yu8p(image("YUY2", 2, 1, yuy2.data()), image("YU8p", 2, 1, pair.data()));
    EXPECT_EQ(std::vector<uint8_t>(yuy2.bytes().begin(), yuy2.bytes().end()), (std::vector<uint8_t>{5, 100, 6, 51}));
}

TEST(yuv_kernels, i420_from_mono_has_neutral_chroma)
{
    std::vector<uint8_t> y800(4 * 2, 9);
    // A 4x2 I420 image has 8 luma bytes followed by 2 of U and 2 of V.
    guarded_buffer i420(12, 0);
    kg::i420_from_y800(image("I420", 4, 2, i420.data()), image("Y800", 4, 2, y800.data()));
    EXPECT_EQ(std::vector<uint8_t>(i420.bytes().begin(), i420.bytes().end()),
              (std::vector<uint8_t>{9, 9, 9, 9, 9, 9, 9, 9, 128, 128, 128, 128}));
}

TEST(yuv_kernels, every_bayer_pattern_writes_every_pixel)
{
    // Both dimensions are odd, so the 2x2 pattern is cut off at the right and bottom edges.
    std::vector<uint8_t> yu8p(5 * 3 * 3, 128);
    for (const char* pattern : {"BA81", "GBRG", "RGGB", "GRBG"}) {
        guarded_buffer out(15, 0x00);
        kg::bayer_from_yu8p(image(pattern, 5, 3, out.data()), image("YU8p", 5, 3, yu8p.data()));
        for (uint8_t b : out.bytes())
            EXPECT_EQ(b, 128) << pattern; // grey: every channel 128
    }
}

} // namespace
