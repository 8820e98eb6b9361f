// The SSE pixel fix and 2x2 smoothing (slots 8 and 9) against oracles from
// their formulas: the gains from the image's own statistics with rounding to
// nearest, the nested byte averages over the vector columns and the exact
// mean over the tail, the portable fallback below width 32, and the sizes
// that leave an image unchanged.
#include "img_pipe/simd_pixel_ops.h"

#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/kernel_set.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {
namespace simd_pixel_ops_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;

// Collects a one-byte-per-pixel image without its padding, so pixel (x, y) is found at index y *
// width + x whatever the pitch.
std::vector<uint8_t> rows_of(const image& img)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < img.desc.height; ++y) {
        const uint8_t* r = img.desc.planes[0].data + y * img.desc.planes[0].pitch;
        out.insert(out.end(), r, r + img.desc.width);
    }
    return out;
}

// The operation works in place, so the input is copied first and the expectation is built from
// that copy. A null parameter pointer is passed because smoothing takes no scratch memory here.
TEST(simd_pixel_ops, smoothing_equals_its_formula)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Width 31 takes the portable path, and the others lie on and around multiples of 16. Height 1
    // has no row below to average with, so such an image must stay as it was.
    for (int w : {31, 32, 33, 40, 47, 48, 49, 64, 100})
        for (int h : {1, 2, 5}) {
            image img = make_image("Y800", w, h, 3);
            fill_random(img, static_cast<uint32_t>(w * h));
            const std::vector<uint8_t> in = rows_of(img);
            std::vector<uint8_t> want = in;
            if (w < 32) {
                // The reference has the same size and padding, so its buffer can be copied whole
                // before the portable kernel runs on it.
                image ref = make_image("Y800", w, h, 3);
                std::memcpy(ref.planes[0]->data(), img.planes[0]->data(), img.planes[0]->size());
                img_pipe::kernels_generic::smooth_2x2_y8(ref.desc, nullptr);
                want = rows_of(ref);
            } else {
                // Each result uses original pixels, never ones already smoothed. The last row and
                // last column lack a neighbour and keep their input values, which want already
                // holds.
                for (int i = 0; i + 1 < h; ++i)
                    for (int j = 0; j <= w - 2; ++j) {
                        const int a = in[i * w + j], b = in[i * w + j + 1], c = in[(i + 1) * w + j],
                                  d = in[(i + 1) * w + j + 1];
                        want[i * w + j] = static_cast<uint8_t>((a + b + c + d + 2) >> 2);
                    }
            }
            const auto before = snapshot(img);
            ks::smooth_2x2_y8(img.desc, nullptr);
            ASSERT_EQ(rows_of(img), want) << w << "x" << h;
            // Row padding untouched.
            const auto after = snapshot(img);
            for (int y = 0; y + 1 < h; ++y)
                for (int k = 0; k < 3; ++k) {
                    // Position of padding byte k behind row y, with a pitch of w + 3. The last row
                    // is left out of the check.
                    const std::size_t i = static_cast<std::size_t>(y * (w + 3) + w + k);
                    ASSERT_EQ(after[0][i], before[0][i]);
                }
        }
}

TEST(simd_pixel_ops, smoothing_vector_and_tail_columns_round_alike)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // a = 1, b = c = d = 0: (1 + 2) >> 2 = 0 in the vector columns too
    // (nested rounded averages would give 1); a = b = 1, c = 0, d = 1 gives
    // (3 + 2) >> 2 = 1.
    image img = make_image("Y800", 48, 2, 0);
    std::memset(img.planes[0]->data(), 0, img.planes[0]->size());
    // Ones in the even columns of the first row make each 2x2 window sum to 1, whichever of its
    // two upper pixels holds the one.
    for (int x = 0; x < 48; x += 2)
        img.desc.planes[0].data[x] = 1;
    ks::smooth_2x2_y8(img.desc, nullptr);
    EXPECT_EQ(img.desc.planes[0].data[0], 0);     // vector column (m = 24)
    EXPECT_EQ(img.desc.planes[0].data[24], 0);    // tail column
    image three = make_image("Y800", 48, 2, 0);
    std::memset(three.planes[0]->data(), 1, three.planes[0]->size());
    // Index 48 is the start of the second row, so its even columns become 0 and each window sums
    // to 3. Without the rounding term, 3 >> 2 would give 0 instead of 1.
    for (int x = 0; x < 48; x += 2)
        three.desc.planes[0].data[48 + x] = 0;
    ks::smooth_2x2_y8(three.desc, nullptr);
    EXPECT_EQ(three.desc.planes[0].data[0], 1);
    EXPECT_EQ(three.desc.planes[0].data[24], 1);
}

// Expected pixel fix from the same statistics, rounded to nearest.
std::vector<uint8_t> fixed(const image& img, bool sixteen)
{
    const int w = img.desc.width, h = img.desc.height;
    std::vector<uint8_t> scratch(static_cast<std::size_t>(img_pipe::pixelfix_scratch_size(w, h)));
    // The statistics object occupies the front of the scratch buffer, so the vector must outlive
    // this reference.
    auto& stats = *reinterpret_cast<img_pipe::pixelfix_stats*>(scratch.data());
    // The order is fixed: reset for this geometry, accumulate the pixels, then finish, and only
    // after that are the gains read.
    img_pipe::pixelfix_stats::reset(stats, img_pipe::key_of(img.desc));
    if (sixteen)
        img_pipe::pixelfix_stats::accumulate_y16(stats, img.desc);
    else
        img_pipe::pixelfix_stats::accumulate_y8(stats, img.desc);
    img_pipe::pixelfix_stats::finish(stats);
    std::vector<uint8_t> out;
    const float top = sixteen ? 65535.0f : 255.0f;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // A grid cell covers 4 columns and 8 rows: pixel x = 13, y = 10 reads row 1, column 3.
            // Clamping keeps the value usable as an index into the gains.
            const int level = std::clamp(stats.grid[(y >> 3) * stats.grid_stride + (x >> 2)], 0, 255);
            // Eight gains per level, one for each position in a pattern 2 wide and 4 high: x = 3,
            // y = 6 selects 2 * 2 + 1 = 5.
            const float g = stats.gains[level][2 * (y % 4) + (x % 2)];
            const uint8_t* p = img.desc.planes[0].data + y * img.desc.planes[0].pitch + (sixteen ? 2 : 1) * x;
            const float s = static_cast<float>(sixteen ? p[0] | p[1] << 8 : p[0]);
            // Limited to the pixel range before the conversion to an integer, so a bright pixel
            // saturates instead of wrapping: 250 at a gain of 1.1 gives 255, not the low byte of
            // 275.
            const float v = std::min(std::max(g * s, 0.0f), top);
            // In the default rounding mode ties go to the even neighbour, so 2.5 becomes 2, unlike
            // with std::round.
            const int r = static_cast<int>(std::nearbyint(v));
            out.push_back(static_cast<uint8_t>(r));
            if (sixteen)
                out.push_back(static_cast<uint8_t>(r >> 8));
        }
    return out;
}

// Gathers the rows without padding as raw bytes, low byte first for 16-bit images, to match the
// byte order that fixed() produces.
std::vector<uint8_t> pixels(const image& img, bool sixteen)
{
    std::vector<uint8_t> out;
    const int n = (sixteen ? 2 : 1) * img.desc.width;
    for (int y = 0; y < img.desc.height; ++y) {
        const uint8_t* r = img.desc.planes[0].data + y * img.desc.planes[0].pitch;
        out.insert(out.end(), r, r + n);
    }
    return out;
}

TEST(simd_pixel_ops, pixel_fix_equals_its_formula)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    for (const char* f : {"Y800", "Y16 "})
        for (int w : {16, 20, 64})
            for (int h : {8, 12, 32}) {
                const bool sixteen = std::string(f) == "Y16 ";
                image img = make_image(f, w, h, 4);
                // A 2 x 4 gain pattern on a ramp, with noise.
                std::mt19937 rng(static_cast<uint32_t>(w + h));
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        // The pattern repeats every 2 columns and 4 rows, the same period as the
                        // gain index in fixed(). The largest value is 189 + 15 + 3 = 207, which
                        // fits a byte, and times 256 it is 52992, which fits 16 bits.
                        const int base = 40 + (x + y) % 150, pattern = (x % 2) * 6 + (y % 4) * 3;
                        const int v = base + pattern + static_cast<int>(rng() % 4);
                        uint8_t* p = img.desc.planes[0].data + y * img.desc.planes[0].pitch + (sixteen ? 2 : 1) * x;
                        if (sixteen) {
                            const int v16 = v * 256;
                            p[0] = static_cast<uint8_t>(v16);
                            p[1] = static_cast<uint8_t>(v16 >> 8);
                        } else {
                            p[0] = static_cast<uint8_t>(v);
                        }
                    }
                // Computed first, since the kernel overwrites the image in place.
                const auto want = fixed(img, sixteen);
                // Guards against an empty test: if all gains were 1, a kernel that does nothing
                // would pass.
                if (w == 64 && h == 32) {
                    EXPECT_NE(want, pixels(img, sixteen)) << "the pattern must give gains other than 1";
                }
                std::vector<uint8_t> scratch(static_cast<std::size_t>(img_pipe::pixelfix_scratch_size(w, h)));
                img_pipe::op_params p;
                p.scratch = scratch.data();
                p.scratch_size = scratch.size();
                ks::pixelfix(img.desc, &p);
                ASSERT_EQ(pixels(img, sixteen), want) << f << " " << w << "x" << h;
            }
}

TEST(simd_pixel_ops, pixel_fix_leaves_uniform_and_odd_sized_images_alone)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    struct size_case {
        int w, h, fill;
    };
    // A uniform image, then height 14 and width 30, neither a multiple of 4. A fill of -1 asks for
    // random pixels, so that an unwanted correction would be visible.
    for (const size_case& c : {size_case{32, 16, 90}, size_case{32, 14, -1}, size_case{30, 16, -1}}) {
        image img = make_image("Y800", c.w, c.h, 0);
        if (c.fill >= 0)
            std::memset(img.planes[0]->data(), c.fill, img.planes[0]->size());
        else
            fill_random(img, 7);
        const auto before = snapshot(img);
        std::vector<uint8_t> scratch(static_cast<std::size_t>(img_pipe::pixelfix_scratch_size(c.w, c.h) + 64));
        img_pipe::op_params p;
        p.scratch = scratch.data();
        p.scratch_size = scratch.size();
        ks::pixelfix(img.desc, &p);
        EXPECT_EQ(snapshot(img), before) << c.w << "x" << c.h;
    }
    // Confirms that the SSE set hands out the very functions tested here.
    EXPECT_EQ(img_pipe::sse_kernel_set().pixelfix_op, &ks::pixelfix);
    EXPECT_EQ(img_pipe::sse_kernel_set().smooth_2x2_y8_op, &ks::smooth_2x2_y8);
}

} // namespace simd_pixel_ops_test
} // namespace
