// Vector polarization kernels against the portable ones on guarded images:
// the AVX2 cell packing, its lookup and its geometry refusals.
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/simd_polarization_kernels.h"

#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace simd_test;
namespace kg = img_pipe::kernels_generic;

// One plane whose last row ends at a guard page; `size` is the exact byte
// count the rows span, so any read or write past it faults.
struct plane_image {
    std::unique_ptr<guarded_buffer> buffer;
    img::img_descriptor desc{};
};

plane_image make_plane(const char* f, int32_t w, int32_t h, int32_t row_bytes, int32_t pad, uint32_t seed)
{
    plane_image img;
    const int32_t pitch = row_bytes + pad;
    const int32_t size = pitch * (h - 1) + row_bytes;
    img.buffer = std::make_unique<guarded_buffer>(static_cast<std::size_t>(size), canary);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; seed != 0 && i < img.buffer->size(); ++i)
        img.buffer->data()[i] = static_cast<uint8_t>(rng());
    img.desc.fourcc = fcc(f);
    img.desc.width = w;
    img.desc.height = h;
    img.desc.size = size;
    img.desc.planes[0].data = img.buffer->data();
    img.desc.planes[0].pitch = pitch;
    return img;
}

std::vector<uint8_t> bytes_of(const plane_image& img)
{
    return {img.buffer->data(), img.buffer->data() + img.buffer->size()};
}

struct pack_pair {
    const char* src;
    const char* dst;
    int sample_bytes;
};
constexpr pack_pair pack_pairs[] = {{"P180", "PPM1", 1}, {"P280", "PPB1", 1}, {"P116", "PPM2", 2}, {"P216", "PPB2", 2}};

TEST(simd_polarization, avx2_packing_equals_the_portable_kernel)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    for (const pack_pair& p : pack_pairs)
        for (int32_t w : {32, 34, 46, 48, 64, 66, 100})
            for (int32_t h : {2, 4, 6}) {
                const int32_t sb = p.sample_bytes;
                const plane_image src = make_plane(p.src, w, h, w * sb, 3, static_cast<uint32_t>(w * h + sb));
                const plane_image mine = make_plane(p.dst, w / 2, h / 2, w / 2 * 4 * sb, 5, 0);
                const plane_image theirs = make_plane(p.dst, w / 2, h / 2, w / 2 * 4 * sb, 5, 0);
                const img_pipe::image_key dk = img_pipe::key_of(mine.desc);
                const img_pipe::image_key sk = img_pipe::key_of(src.desc);
                const img_pipe::table_kernel k = img_pipe::avx2_polarization_pack_lookup(&dk, &sk);
                ASSERT_NE(k, nullptr) << p.src;
                k(mine.desc, src.desc);
                (sb == 1 ? kg::pol_pack8 : kg::pol_pack16)(theirs.desc, src.desc);
                ASSERT_EQ(bytes_of(mine), bytes_of(theirs)) << p.src << " " << w << "x" << h;
            }
}

TEST(simd_polarization, avx2_packing_order_of_one_cell)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // 32 x 2 "P180", sample = 2 * column + row * 64 + 1: destination pixel 0
    // is (row 1, col 1), (row 0, col 1), (row 0, col 0), (row 1, col 0).
    plane_image src = make_plane("P180", 32, 2, 32, 0, 0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 32; ++c)
            src.desc.planes[0].data[r * 32 + c] = static_cast<uint8_t>(2 * c + r * 64 + 1);
    const plane_image dst = make_plane("PPM1", 16, 1, 64, 0, 0);
    img_pipe::kernels_avx2::pol_pack8(dst.desc, src.desc);
    const uint8_t* o = dst.desc.planes[0].data;
    EXPECT_EQ(o[0], 64 + 2 + 1);
    EXPECT_EQ(o[1], 2 + 1);
    EXPECT_EQ(o[2], 1);
    EXPECT_EQ(o[3], 64 + 1);
    EXPECT_EQ(o[63], 64 + 1 + 60);
}

TEST(simd_polarization, avx2_packing_refusals_write_nothing)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    struct refusal {
        const char* name;
        int32_t w, h, dst_size_cut;
    };
    const refusal cases[] = {{"odd height", 32, 3, 0},
                             {"narrower than 32", 30, 2, 0},
                             {"destination smaller than one row", 32, 2, 1}};
    for (const refusal& c : cases) {
        const plane_image src = make_plane("P180", c.w, c.h, c.w, 0, 7);
        const plane_image dst = make_plane("PPM1", c.w / 2, c.h / 2, c.w / 2 * 4, 0, 0);
        img::img_descriptor d = dst.desc;
        d.size -= c.dst_size_cut;
        const std::vector<uint8_t> before = bytes_of(dst);
        img_pipe::kernels_avx2::pol_pack8(d, src.desc);
        EXPECT_EQ(bytes_of(dst), before) << c.name;
    }
}

TEST(simd_polarization, avx2_lookup_pairs_and_sizes)
{
    struct lookup_case {
        const char* name;
        const char* src;
        const char* dst;
        int32_t w, h, dst_w, dst_h;
        img_pipe::table_kernel want;
    };
    const img_pipe::table_kernel k8 = img_pipe::kernels_avx2::pol_pack8;
    const img_pipe::table_kernel k16 = img_pipe::kernels_avx2::pol_pack16;
    const lookup_case cases[] = {
        {"mono8", "P180", "PPM1", 32, 2, 16, 1, k8},
        {"bayer8", "P280", "PPB1", 33, 5, 16, 2, k8},
        {"mono16", "P116", "PPM2", 64, 4, 32, 2, k16},
        {"bayer16", "P216", "PPB2", 40, 2, 20, 1, k16},
        {"width 30", "P180", "PPM1", 30, 2, 15, 1, nullptr},
        {"height 1", "P180", "PPM1", 32, 1, 16, 0, nullptr},
        {"destination not half", "P180", "PPM1", 32, 4, 16, 1, nullptr},
        {"mono to bayer packing", "P180", "PPB1", 32, 2, 16, 1, nullptr},
        {"ADI left to the SSE set", "P180", "ADI1", 32, 2, 16, 1, nullptr},
    };
    for (const lookup_case& c : cases) {
        const img_pipe::image_key dk{fcc(c.dst), c.dst_w, c.dst_h};
        const img_pipe::image_key sk{fcc(c.src), c.w, c.h};
        EXPECT_EQ(img_pipe::avx2_polarization_pack_lookup(&dk, &sk), c.want) << c.name;
    }
}

} // namespace
