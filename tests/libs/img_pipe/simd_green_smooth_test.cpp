// SSE Bayer green smoothing against the portable kernels (the same formula)
// for every pattern, both sample widths and widths around the block size,
// on guarded images; the hand-worked cases and the getter.
#include "img_pipe/simd_green_smooth_kernels.h"

#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
namespace simd_green_smooth_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;
namespace kg = img_pipe::kernels_generic;


TEST(simd_green_smooth, equals_the_portable_kernel)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    for (const char* f : {"BA81", "GBRG", "GRBG", "RGGB", "BG16", "GB16", "RG16", "BA16"})
        for (int w : {4, 5, 6, 7, 10, 11, 12, 13, 17, 18, 31, 64, 65})
            for (int h : {4, 5, 8}) {
                const bool sixteen = std::string(f).substr(2) == "16";
                image src = make_image(f, w, h, 3);
                fill_random(src, static_cast<uint32_t>(w * h));
                image mine = make_image(f, w, h, 2);
                image theirs = clone(mine, f, 2);
                const img_pipe::bayer_inplace_kernel k = img_pipe::sse_bayer_inplace_lookup(
                    img_pipe::key_of(mine.desc), img_pipe::key_of(src.desc));
                ASSERT_EQ(k, sixteen ? &ks::bayer_green_smooth_16 : &ks::bayer_green_smooth_8) << f;
                k(mine.desc, src.desc);
                (sixteen ? kg::bayer_green_smooth_16 : kg::bayer_green_smooth_8)(theirs.desc, src.desc);
                ASSERT_EQ(snapshot(mine), snapshot(theirs)) << f << " " << w << "x" << h;
            }
}

TEST(simd_green_smooth, hand_worked_cases)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // RGGB 16 x 4, row 2 has green at odd columns: column 5 is 100 with
    // diagonals 101, 101, 101, 102 -> (400 + 405 + 4) >> 3 = 101.
    image src = make_image("RGGB", 16, 4, 0);
    std::memset(src.planes[0]->data(), 50, src.planes[0]->size());
    uint8_t* p = src.desc.planes[0].data;
    p[2 * 16 + 5] = 100;
    p[1 * 16 + 4] = 101;
    p[1 * 16 + 6] = 101;
    p[3 * 16 + 4] = 101;
    p[3 * 16 + 6] = 102;
    image dst = make_image("RGGB", 16, 4, 0);
    ks::bayer_green_smooth_8(dst.desc, src.desc);
    EXPECT_EQ(dst.desc.planes[0].data[2 * 16 + 5], 101);
    // Row 1 has green at even columns: column 5 is blue and stays; row 0 and
    // the last two columns are copies.
    EXPECT_EQ(dst.desc.planes[0].data[1 * 16 + 5], 50);
    EXPECT_EQ(dst.desc.planes[0].data[3 * 16 + 6], 102);
    EXPECT_EQ(dst.desc.planes[0].data[2 * 16 + 15], 50);
    // All 65535 stays 65535.
    image white = make_image("BA16", 20, 5, 0);
    std::memset(white.planes[0]->data(), 0xFF, white.planes[0]->size());
    image out = make_image("BA16", 20, 5, 0);
    ks::bayer_green_smooth_16(out.desc, white.desc);
    for (std::size_t i = 0; i < out.planes[0]->size(); ++i)
        ASSERT_EQ(out.planes[0]->data()[i], 0xFF) << i;
}

TEST(simd_green_smooth, getter_declines_small_or_other_images)
{
    auto key = [](const char* f, int w, int h) { return img_pipe::image_key{fcc(f), w, h, 0}; };
    EXPECT_NE(img_pipe::sse_bayer_inplace_lookup(key("RGGB", 4, 4), key("RGGB", 4, 4)), nullptr);
    EXPECT_EQ(img_pipe::sse_bayer_inplace_lookup(key("RGGB", 3, 4), key("RGGB", 3, 4)), nullptr);
    EXPECT_EQ(img_pipe::sse_bayer_inplace_lookup(key("RGGB", 4, 3), key("RGGB", 4, 3)), nullptr);
    EXPECT_EQ(img_pipe::sse_bayer_inplace_lookup(key("Y800", 8, 8), key("Y800", 8, 8)), nullptr);
    EXPECT_EQ(img_pipe::sse_bayer_inplace_lookup(key("RGGB", 8, 8), key("RGGB", 10, 8)), nullptr);
    EXPECT_EQ(img_pipe::sse_bayer_inplace_lookup(key("Y800", 8, 8), key("BG16", 8, 8)), &ks::bayer_green_smooth_16);
}

} // namespace simd_green_smooth_test
} // namespace
