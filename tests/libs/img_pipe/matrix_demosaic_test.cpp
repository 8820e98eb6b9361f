// The matrix demosaic of the generic set: uniform images stay uniform,
// borders copy the nearest computed pixel, 16-bit and I420 outputs, clamping,
// the slot-1 table geometry, and striped runs equal to whole-image runs.
#include "img_pipe/generic_matrix_demosaic.h"

#include "generic_kernel_test_support.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

using img_pipe_test::fcc;
using img_pipe_test::image;
using img_pipe_test::key;

// Feeds small synthetic mosaics to the matrix demosaic kernels and checks the bytes they write.
// The first tests call the 8-bit, 16-bit and I420 kernels directly with value-initialised
// parameters, so a failure there points at the kernel and not at its selection. The slot test then
// asks the generic kernel set which function it returns for a pair of formats and sizes. The last
// test goes through transform_by_matrix_to_dst on two prepared states and compares their results
// with each other. Tests share no data, and the outputs go into guarded buffers, so that a write
// past the end faults.
TEST(matrix_demosaic, uniform_mosaic_gives_uniform_grey)
{
    for (const char* pattern : {"BA81", "GBRG", "RGGB", "GRBG"}) {
        std::vector<uint8_t> src(16 * 8, 100);
        guarded_buffer dst(16 * 8 * 3);
        kg::demosaic_matrix_by8(image("BGR3", 16, 8, dst.data()), image(pattern, 16, 8, src.data()), {});
        for (uint8_t b : dst.bytes())
            ASSERT_NEAR(b, 100, 1) << pattern; // the YUV round trip is the identity to within 0.5 %
    }
    std::vector<uint8_t> src16(16 * 8 * 2);
    // Samples are stored low byte first, so setting the odd bytes alone gives mid-scale values
    // with a zero low byte.
    for (std::size_t i = 0; i < src16.size(); i += 2)
        src16[i + 1] = 0x80; // 0x8000
    guarded_buffer y16(16 * 8 * 2);
    kg::demosaic_matrix_by16(image("Y16 ", 16, 8, y16.data()), image("RG16", 16, 8, src16.data()), {});
    // The shift binds tighter than the OR, so this rebuilds low + 256 x high. The tolerance of 3
    // is in 16-bit units, far tighter than the 8-bit check above.
    for (std::size_t i = 0; i < y16.size(); i += 2)
        ASSERT_NEAR(y16.data()[i] | y16.data()[i + 1] << 8, 0x8000, 3);
}

TEST(matrix_demosaic, borders_copy_the_nearest_computed_pixel)
{
    // 8x4: columns 2 to 5 computed; 0 and 1 copy 2, 6 and 7 copy 5.
    std::vector<uint8_t> src(8 * 4);
    // The cast wraps modulo 256. Neighbouring columns differ by 37 and neighbouring rows by 8 x 37
    // = 296, which is 40 after wrapping, so the source is not flat and equal border pixels have to
    // come from copying.
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 37);
    guarded_buffer dst(8 * 4 * 4);
    kg::demosaic_matrix_by8(image("BGR4", 8, 4, dst.data()), image("RGGB", 8, 4, src.data()), {});
    for (int y = 0; y < 4; ++y) {
        // A BGR4 row is 8 pixels x 4 bytes = 32 bytes. Column 2 therefore starts at byte 8 and
        // column 5 at byte 20, the two pixels the borders are compared with.
        const uint8_t* row = dst.data() + y * 32;
        EXPECT_EQ(std::memcmp(row, row + 8, 4), 0) << y;
        EXPECT_EQ(std::memcmp(row + 4, row + 8, 4), 0) << y;
        EXPECT_EQ(std::memcmp(row + 24, row + 20, 4), 0) << y;
        EXPECT_EQ(std::memcmp(row + 28, row + 20, 4), 0) << y;
        EXPECT_EQ(row[3], 255);
    }
}

TEST(matrix_demosaic, sixteen_bit_outputs_and_i420)
{
    std::vector<uint8_t> src16(8 * 4 * 2, 0xFF); // full scale
    guarded_buffer bgr4(8 * 4 * 4);
    kg::demosaic_matrix_by16(image("BGR4", 8, 4, bgr4.data()), image("BG16", 8, 4, src16.data()), {});
    // Byte 12 is the blue byte of pixel 3, which lies inside the computed columns 2 to 5. Byte 15
    // is the same pixel's alpha.
    EXPECT_EQ(bgr4.data()[12], 0xFF) << "high byte of a clamped 65535";
    EXPECT_EQ(bgr4.data()[15], 255);
    guarded_buffer rgb6(8 * 4 * 8);
    kg::demosaic_matrix_by16(image("RGB6", 8, 4, rgb6.data()), image("BG16", 8, 4, src16.data()), {});
    // RGB6 takes 8 bytes per pixel, so bytes 6 and 7 are the fourth 16-bit channel of pixel 0. It
    // must be 0xFFFF even though that pixel is a border copy.
    EXPECT_EQ(rgb6.data()[6], 0xFF);
    EXPECT_EQ(rgb6.data()[7], 0xFF);

    // I420 from 8x4: four chroma samples per row, all equal to sample 2.
    std::vector<uint8_t> src(8 * 4);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 53);
    guarded_buffer i420(8 * 4 * 3 / 2);
    kg::demosaic_matrix_by8_to_i420(image("I420", 8, 4, i420.data()), image("GRBG", 8, 4, src.data()), {});
    for (int plane = 0; plane < 2; ++plane)
        for (int row = 0; row < 2; ++row) {
            // The 32 luma bytes come first, then two chroma planes of 4 x 2 bytes. Plane 1, row 1
            // starts at 32 + 8 + 4 = 44, and its 4 bytes end the 48-byte buffer.
            const uint8_t* c = i420.data() + 32 + plane * 8 + row * 4;
            EXPECT_EQ(c[0], c[2]);
            EXPECT_EQ(c[1], c[2]);
            EXPECT_EQ(c[3], c[2]);
        }
}

TEST(matrix_demosaic, negative_results_clamp_to_zero)
{
    // One bright red site (row 4, column 8 of an RGGB mosaic) in a dark
    // field. At the red site two columns right, green = -2 x 255 / 16 and
    // blue = -3 x 255 / 16: both clamp to 0 instead of wrapping.
    std::vector<uint8_t> src(16 * 8, 0);
    src[4 * 16 + 8] = 255;
    guarded_buffer dst(16 * 8 * 3);
    kg::demosaic_matrix_by8(image("BGR3", 16, 8, dst.data()), image("RGGB", 16, 8, src.data()), {});
    // Column 10 of row 4 is again a red site. Its green and blue come out near -32 and -48, which
    // would read 224 and 208 if they wrapped in a byte.
    const uint8_t* right = dst.data() + (4 * 16 + 10) * 3;
    EXPECT_EQ(right[0], 0);
    EXPECT_EQ(right[1], 0);
    EXPECT_EQ(right[2], 0);
    EXPECT_EQ(dst.data()[(4 * 16 + 8) * 3 + 2], 255) << "red at the bright red site";
}

// The choice depends on size as well as on format: width 8 gets a kernel, while width 6 and the
// odd width 9 get a null pointer. Callers must check for null before they call the result.
TEST(matrix_demosaic, slot_one_geometry)
{
    const img_pipe::kernel_set set = img_pipe::generic_kernel_set();
    EXPECT_EQ(set.get_matrix_op(key("BGR4", 8, 4), key("BA81", 8, 4)), &kg::demosaic_matrix_by8);
    EXPECT_EQ(set.get_matrix_op(key("BGR4", 6, 4), key("BA81", 6, 4)), nullptr);
    EXPECT_EQ(set.get_matrix_op(key("BGR4", 9, 4), key("BA81", 9, 4)), nullptr);
    EXPECT_EQ(set.get_matrix_op(key("YUGp", 8, 4), key("RG16", 8, 4)), &kg::demosaic_matrix_by16);
    EXPECT_EQ(set.get_matrix_op(key("I420", 8, 4), key("RGGB", 8, 4)), &kg::demosaic_matrix_by8_to_i420);
}

TEST(matrix_demosaic, striped_equals_whole_on_guarded_buffers)
{
    img_pipe_test::generic_whole_and_striped states("matrix");
    auto& whole = states.whole;
    auto& striped = states.striped;
    const struct {
        const char* dst;
        const char* src;
        int32_t width, height;
    } cases[] = {{"BGR4", "RGGB", 20, 300}, {"YU8p", "GBRG", 8, 260}, {"I420", "BA81", 14, 520},
                 {"RGB6", "BA16", 10, 264}, {"Y16 ", "GB16", 8, 130},  {"BGR3", "GRBG", 12, 4}};
    // Saturation and contrast are moved off their defaults so that both runs must carry the same
    // adjusted matrix into their kernels.
    img_filter::transform::transform_params params;
    params.saturation = 1.3f;
    params.contrast = 0.2f;
    for (const auto& c : cases) {
        const int32_t src_size = img_pipe::img_size(fcc(c.src), c.width, c.height);
        guarded_buffer src(static_cast<std::size_t>(src_size));
        // The generator restarts at 3 for each case, so a case does not depend on the ones before
        // it. Unsigned arithmetic wraps modulo 2^32, and the top byte is taken because the low
        // bits of such a generator repeat quickly. The first byte is 1018897798 >> 24 = 60.
        uint32_t x = 3;
        for (uint8_t& b : src.bytes()) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        const int32_t dst_size = img_pipe::img_size(fcc(c.dst), c.width, c.height);
        guarded_buffer a(static_cast<std::size_t>(dst_size));
        guarded_buffer b(static_cast<std::size_t>(dst_size));
        // Both runs read through this one descriptor, so the comparison also relies on the first
        // run leaving the source as it was.
        const img::img_descriptor s = image(c.src, c.width, c.height, src.data());
        img_pipe::functions::transform_by_matrix_to_dst(*whole, image(c.dst, c.width, c.height, a.data()), s, params);
        img_pipe::functions::transform_by_matrix_to_dst(*striped, image(c.dst, c.width, c.height, b.data()), s,
                                                        params);
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0) << c.src << " -> " << c.dst;
    }
}

} // namespace
