// Packed 4:2:2 and planar 4:2:0 YUV kernels of the SSE and AVX2 sets against
// oracles from the layouts and the 8-bit colour equation, on guarded images
// with canaries in the row padding: golden pixels, round trips, the chroma
// averages, SSE == AVX2, widths around the block size, the tables, and
// striped == whole through the dispatch.
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "fixed_point_oracle.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set.h"
#include "kernel_bench.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {
namespace simd_packed_yuv_kernels_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;
using kernel = void (*)(img::img_descriptor, img::img_descriptor);



// Bytes come back in memory order B, G, R, so expected() can copy the array straight into a BGR3
// or BGR4 pixel.
std::array<uint8_t, 3> bgr(int y, int u, int v)
{
    const yuv8_bgr c = yuv8_to_bgr(y, u, v);
    return {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r)};
}

// Finds row y of a plane inside a copy of the image's buffers: the plane's distance from the start
// of its own buffer is applied to the copied bytes. The copy must therefore be a snapshot of this
// same image, or the offset points at the wrong place.
uint8_t* at(image& img, std::vector<std::vector<uint8_t>>& bytes, int plane, int64_t y)
{
    const std::ptrdiff_t off = img.desc.planes[plane].data - img.planes[static_cast<std::size_t>(plane)]->data();
    return bytes[static_cast<std::size_t>(plane)].data() + off + y * img.desc.planes[plane].pitch;
}

// Steps by the descriptor's pitch, not the width, so row padding is skipped.
const uint8_t* in(const image& img, int plane, int64_t y)
{
    return img.desc.planes[plane].data + y * img.desc.planes[plane].pitch;
}

// Byte offsets of Y0..Y3 within a 4:1:1 group.
constexpr int y411_luma[4] = {1, 2, 4, 5};
// The offsets left out of each list hold the chroma: U at 0 and V at 3 for Y411, U at 2 and V at 5
// for Y412.
constexpr int y412_luma[4] = {0, 1, 3, 4};

// Y, U, V of pixel x of row y of a YUY2, UYVY, Y411, Y412 or I420 source.
std::array<int, 3> yuv_at(const image& src, int64_t x, int64_t y)
{
    // The fourcc is compared as text by viewing its four bytes in memory order, so no terminator
    // is needed.
    const std::string f(reinterpret_cast<const char*>(&src.desc.fourcc), 4);
    // One chroma sample serves a 2x2 block: pixel x = 5, y = 3 takes its own luma but chroma
    // sample 2 of chroma row 1.
    if (f == "I420")
        return {in(src, 0, y)[x], in(src, 1, y / 2)[x / 2], in(src, 2, y / 2)[x / 2]};
    if (f == "Y411" || f == "Y412") {
        // Four pixels share six bytes. Pixel 7 is in the group starting at byte 6, entry 3 of the
        // luma list, so its Y411 luma is byte 6 + 5 = 11.
        const uint8_t* g = in(src, 0, y) + 6 * (x / 4);
        return f == "Y411" ? std::array<int, 3>{g[y411_luma[x % 4]], g[0], g[3]}
                           : std::array<int, 3>{g[y412_luma[x % 4]], g[2], g[5]};
    }
    // Two pixels share four bytes. Pixel 5 belongs to the pair starting at byte 8, and its YUY2
    // luma is byte 8 + 2 = 10.
    const uint8_t* p = in(src, 0, y) + 4 * (x / 2);
    if (f == "YUY2")
        return {p[2 * (x & 1)], p[1], p[3]};
    // Any fourcc not matched above ends up here, so a planar YU8p source must not be passed in;
    // expected() reads those planes directly.
    return {p[1 + 2 * (x & 1)], p[0], p[2]}; // UYVY
}

// The truncating means of the portable kernels.
int mean2(int a, int b)
{
    // Rounds down: 10 and 13 give 11, where a byte average that rounds up would give 12.
    return (a + b) >> 1;
}

// Computes the whole destination buffer a kernel should leave behind. It starts from a copy of dst
// as it is now and overwrites pixel bytes only, so padding keeps its present content and comparing
// full snapshots also catches stray writes. Call it before the kernel runs on dst.
std::vector<std::vector<uint8_t>> expected(image& dst, const image& src)
{
    auto out = snapshot(dst);
    const std::string d(reinterpret_cast<const char*>(&dst.desc.fourcc), 4);
    const std::string s(reinterpret_cast<const char*>(&src.desc.fourcc), 4);
    const int64_t w = dst.desc.width, h = dst.desc.height;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            // Both BGR formats share the colour conversion; BGR4 only adds a fourth byte, which
            // must be 255.
            if (d == "BGR4" || d == "BGR3") {
                const auto p = yuv_at(src, x, y);
                const auto c = bgr(p[0], p[1], p[2]);
                const int n = d == "BGR4" ? 4 : 3;
                std::memcpy(at(dst, out, 0, y) + n * x, c.data(), 3);
                if (n == 4)
                    at(dst, out, 0, y)[4 * x + 3] = 255;
            } else if (d == "Y800") {
                at(dst, out, 0, y)[x] = static_cast<uint8_t>(yuv_at(src, x, y)[0]);
            } else if (d == "YU8p") {
                const auto p = yuv_at(src, x, y);
                for (int k = 0; k < 3; ++k)
                    at(dst, out, k, y)[x] = static_cast<uint8_t>(p[k]);
            } else if (d == "YUY2") {
                // The source here is planar YU8p. Luma is stored for each pixel, chroma once per
                // pair at the even pixel, which also reads column x + 1, so the width has to be
                // even.
                uint8_t* o = at(dst, out, 0, y) + 4 * (x / 2);
                o[2 * (x & 1)] = in(src, 0, y)[x];
                if ((x & 1) == 0) {
                    o[1] = static_cast<uint8_t>(mean2(in(src, 1, y)[x], in(src, 1, y)[x + 1]));
                    o[3] = static_cast<uint8_t>(mean2(in(src, 2, y)[x], in(src, 2, y)[x + 1]));
                }
            } else if (d == "Y411" || d == "Y412") {
                // Luma goes to its slot for each pixel, while chroma is written once, at the
                // group's first pixel.
                uint8_t* g = at(dst, out, 0, y) + 6 * (x / 4);
                // Through a pointer: GCC 12 with -O0 and the sanitizers indexes
                // a conditional of two constant arrays wrongly.
                const int* luma = d == "Y411" ? y411_luma : y412_luma;
                g[luma[x % 4]] = in(src, 0, y)[x];
                if (x % 4 == 0) {
                    // Sums all four samples before dividing, so there is a single truncation. It
                    // reads up to column x + 3, hence the test's limit to widths that are
                    // multiples of 4.
                    int su = 0, sv = 0;
                    for (int k = 0; k < 4; ++k) {
                        su += in(src, 1, y)[x + k];
                        sv += in(src, 2, y)[x + k];
                    }
                    g[d == "Y411" ? 0 : 2] = static_cast<uint8_t>(su / 4);
                    g[d == "Y411" ? 3 : 5] = static_cast<uint8_t>(sv / 4);
                }
            } else { // I420
                // YU8p is handled apart because yuv_at() does not know that layout.
                at(dst, out, 0, y)[x] = s == "YU8p" ? in(src, 0, y)[x] : static_cast<uint8_t>(yuv_at(src, x, y)[0]);
                // One chroma sample is written per 2x2 block, at its top left pixel. Row y + 1 is
                // read as well, so the height must be even.
                if ((x & 1) == 0 && (y & 1) == 0)
                    for (int k = 1; k <= 2; ++k) {
                        // From YU8p the four samples are added before one shift: 1, 0 over 1, 2
                        // gives 4 >> 2 = 1, while truncating row means 0 and 1 first would give 0.
                        // In packed sources horizontal neighbours already share their chroma, so
                        // only the two rows are averaged.
                        int c;
                        if (s == "YU8p")
                            c = (in(src, k, y)[x] + in(src, k, y + 1)[x] + in(src, k, y)[x + 1] +
                                 in(src, k, y + 1)[x + 1]) >> 2;
                        else
                            c = mean2(yuv_at(src, x, y)[k], yuv_at(src, x, y + 1)[k]);
                        // k serves both as the index into yuv_at()'s Y, U, V array and as the I420
                        // plane number, since both put U at 1 and V at 2.
                        at(dst, out, k, y / 2)[x / 2] = static_cast<uint8_t>(c);
                    }
            }
        }
    return out;
}

// One kernel with the formats it converts between. The format names are used to build the images
// and to pick the branch in expected(), so they must agree with the function pointer.
struct kernel_case {
    const char* name;
    kernel k;
    const char* dst;
    const char* src;
    // Decides which processor check runnable() makes before the kernel may be called.
    bool avx2;
    // Narrower widths are skipped for this kernel, and golden_pixels uses this value as its image
    // width.
    int min_width;
    int height_multiple;
};

// The table that drives the equation and golden tests; a kernel added here is picked up by both.
// The minimum width is not uniform: I420 from YU8p needs 32 even with SSE, while the AVX2 kernels
// reading I420 start at 16.
const std::vector<kernel_case>& kernel_cases()
{
    static const std::vector<kernel_case> cases = {
        {"sse bgr4<yuy2", ks::bgr4_from_yuy2, "BGR4", "YUY2", false, 16, 1},
        {"sse bgr3<yuy2", ks::bgr3_from_yuy2, "BGR3", "YUY2", false, 16, 1},
        {"sse bgr4<uyvy", ks::bgr4_from_uyvy, "BGR4", "UYVY", false, 16, 1},
        {"sse bgr3<uyvy", ks::bgr3_from_uyvy, "BGR3", "UYVY", false, 16, 1},
        {"sse y800<yuy2", ks::y800_from_yuy2, "Y800", "YUY2", false, 16, 1},
        {"sse y800<uyvy", ks::y800_from_uyvy, "Y800", "UYVY", false, 16, 1},
        {"sse yu8p<yuy2", ks::yu8p_from_yuy2, "YU8p", "YUY2", false, 16, 1},
        {"sse yuy2<yu8p", ks::yuy2_from_yu8p, "YUY2", "YU8p", false, 16, 1},
        {"sse i420<yuy2", ks::i420_from_yuy2, "I420", "YUY2", false, 16, 2},
        {"sse bgr4<i420", ks::bgr4_from_i420, "BGR4", "I420", false, 16, 2},
        {"sse bgr3<i420", ks::bgr3_from_i420, "BGR3", "I420", false, 16, 2},
        {"sse i420<yu8p", ks::i420_from_yu8p, "I420", "YU8p", false, 32, 2},
        {"sse bgr4<y411", ks::bgr4_from_y411, "BGR4", "Y411", false, 16, 1},
        {"sse bgr4<y412", ks::bgr4_from_y412, "BGR4", "Y412", false, 16, 1},
        {"sse bgr3<y411", ks::bgr3_from_y411, "BGR3", "Y411", false, 16, 1},
        {"sse bgr3<y412", ks::bgr3_from_y412, "BGR3", "Y412", false, 16, 1},
        {"sse y800<y411", ks::y800_from_y411, "Y800", "Y411", false, 16, 1},
        {"sse y800<y412", ks::y800_from_y412, "Y800", "Y412", false, 16, 1},
        {"sse yu8p<y411", ks::yu8p_from_y411, "YU8p", "Y411", false, 16, 1},
        {"sse yu8p<y412", ks::yu8p_from_y412, "YU8p", "Y412", false, 16, 1},
        {"sse y411<yu8p", ks::y411_from_yu8p, "Y411", "YU8p", false, 16, 1},
        {"sse y412<yu8p", ks::y412_from_yu8p, "Y412", "YU8p", false, 16, 1},
        {"sse i420<y411", ks::i420_from_y411, "I420", "Y411", false, 16, 2},
        {"sse i420<y412", ks::i420_from_y412, "I420", "Y412", false, 16, 2},
        {"avx2 bgr4<y411", ka::bgr4_from_y411, "BGR4", "Y411", true, 32, 1},
        {"avx2 bgr4<y412", ka::bgr4_from_y412, "BGR4", "Y412", true, 32, 1},
        {"avx2 bgr3<y411", ka::bgr3_from_y411, "BGR3", "Y411", true, 32, 1},
        {"avx2 bgr3<y412", ka::bgr3_from_y412, "BGR3", "Y412", true, 32, 1},
        {"avx2 bgr4<yuy2", ka::bgr4_from_yuy2, "BGR4", "YUY2", true, 32, 1},
        {"avx2 bgr3<yuy2", ka::bgr3_from_yuy2, "BGR3", "YUY2", true, 32, 1},
        {"avx2 bgr4<uyvy", ka::bgr4_from_uyvy, "BGR4", "UYVY", true, 32, 1},
        {"avx2 bgr3<uyvy", ka::bgr3_from_uyvy, "BGR3", "UYVY", true, 32, 1},
        {"avx2 bgr4<i420", ka::bgr4_from_i420, "BGR4", "I420", true, 16, 2},
        {"avx2 bgr3<i420", ka::bgr3_from_i420, "BGR3", "I420", true, 16, 2},
    };
    return cases;
}

// Asked for each case, so the SSE rows still run on a machine without AVX2, where calling an AVX2
// kernel would raise an illegal instruction.
bool runnable(const kernel_case& k)
{
    return k.avx2 ? has_avx2() : has_sse();
}

// Runs each table entry over many sizes and paddings and compares every byte of the destination
// buffers with expected().
TEST(simd_packed_yuv, every_kernel_equals_its_layout_and_equation)
{
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        // The widths sit on and just beside multiples of 16 and 32, such as 30, 32 and 34, so both
        // full blocks and leftover columns are exercised. All are even because the formats share
        // chroma between pairs, and the heights are even for I420.
        for (int w : {16, 18, 20, 28, 30, 32, 34, 36, 46, 64, 66, 100})
            for (int h : {2, 4})
                // Row padding of source and destination; none on either side
                // lets a kernel take the rows as one long row.
                for (const auto& [pad, dst_pad] : {std::pair{0, 3}, std::pair{5, 8}, std::pair{0, 0}}) {
                    // With a 4:1:1 format on either side the width must be a multiple of 4, which
                    // drops 18, 30, 34, 46 and 66 from the list.
                    const bool four = std::string(k.src).substr(0, 3) == "Y41" || std::string(k.dst).substr(0, 3) == "Y41";
                    if (w < k.min_width || (four && w % 4 != 0))
                        continue;
                    image src = make_image(k.src, w, h, pad);
                    // The seed depends only on the size and padding, so a failing combination
                    // gives the same pixels on each run.
                    fill_random(src, static_cast<uint32_t>(w * 5 + h + pad));
                    image dst = make_image(k.dst, w, h, dst_pad);
                    // Has to come before the kernel call, because expected() copies the
                    // destination's untouched bytes.
                    const auto want = expected(dst, src);
                    k.k(dst.desc, src.desc);
                    ASSERT_EQ(snapshot(dst), want) << k.name << " " << w << "x" << h << " pad " << pad << "/" << dst_pad;
                }
    }
}

// Checks against literal bytes, independent of the conversion helper that expected() relies on.
// Only BGR4 from 4:2:2 and 4:2:0 sources is covered here; the 4:1:1 sources have their own test
// below.
TEST(simd_packed_yuv, golden_pixels)
{
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k) || std::string(k.dst) != "BGR4" || std::string(k.src).substr(0, 3) == "Y41")
            continue;
        const int w = k.min_width;
        image src = make_image(k.src, w, 2, 0);
        const std::string s = k.src;
        if (s == "I420") {
            // Chroma is constant over the image, and the four luma values go into the top left 2x2
            // block, so they share one chroma sample. Index w is the start of the second row
            // because the image has no padding.
            std::memset(src.planes[1]->data(), 200, src.planes[1]->size());
            std::memset(src.planes[2]->data(), 50, src.planes[2]->size());
            std::memset(src.planes[0]->data(), 0, src.planes[0]->size());
            const uint8_t ys[4] = {100, 50, 16, 235};
            src.desc.planes[0].data[0] = ys[0];
            src.desc.planes[0].data[1] = ys[1];
            src.desc.planes[0].data[w] = ys[2];
            src.desc.planes[0].data[w + 1] = ys[3];
        } else {
            const uint8_t yuy2[4] = {100, 200, 50, 50}, uyvy[4] = {200, 100, 50, 50};
            // There are w / 2 groups in each of the two rows, so the loop writes w groups, or 4 *
            // w bytes, filling the unpadded image exactly.
            for (int i = 0; i < w / 2 * 2; ++i)
                std::memcpy(src.planes[0]->data() + 4 * i, s == "YUY2" ? yuy2 : uyvy, 4);
        }
        image dst = make_image("BGR4", w, 2, 0);
        k.k(dst.desc, src.desc);
        const uint8_t* p = dst.desc.planes[0].data;
        // Chroma U 200, V 50 shifts blue by +125, green by +31 and red by -107. Luma 100 thus
        // gives 225, 131 and -7, clamped to 0; luma 50 gives 175, 81 and 0.
        const uint8_t first[8] = {225, 131, 0, 255, 175, 81, 0, 255};
        EXPECT_EQ(std::memcmp(p, first, 8), 0) << k.name;
        if (s == "I420") {
            // The same shifts at the other end of the range: luma 16 gives 141, 47, 0, and luma
            // 235 gives 360 and 266, both clamped to 255, and 235 - 107 = 128.
            const uint8_t second[8] = {141, 47, 0, 255, 255, 255, 128, 255};
            EXPECT_EQ(std::memcmp(p + 4 * w, second, 8), 0) << k.name;
        } else {
            EXPECT_EQ(std::memcmp(p + 4 * (w - 2), first, 8), 0) << k.name; // last pair, final block
        }
    }
}

// Pins the rounding direction of the chroma means with small literal values, then checks that
// conversions which lose nothing return the original bytes.
TEST(simd_packed_yuv, chroma_averages_and_round_trips)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // YUY2 from YU8p, truncating means: U 10, 11 -> 10; 10, 12 -> 11; V 20, 21 -> 20.
    image yu8p = make_image("YU8p", 16, 1, 0);
    // Random data goes in first and the chosen samples are written over it, so the order of these
    // statements matters.
    fill_random(yu8p, 3);
    yu8p.desc.planes[1].data[0] = 10;
    yu8p.desc.planes[1].data[1] = 11;
    yu8p.desc.planes[1].data[2] = 10;
    yu8p.desc.planes[1].data[3] = 12;
    yu8p.desc.planes[2].data[0] = 20;
    yu8p.desc.planes[2].data[1] = 21;
    image yuy2 = make_image("YUY2", 16, 1, 0);
    ks::yuy2_from_yu8p(yuy2.desc, yu8p.desc);
    EXPECT_EQ(yuy2.desc.planes[0].data[1], 10);
    EXPECT_EQ(yuy2.desc.planes[0].data[3], 20);
    // Byte 5 is U of the second pair, (10 + 12) >> 1 = 11.
    EXPECT_EQ(yuy2.desc.planes[0].data[5], 11);
    // YUY2 -> YU8p -> YUY2 gives the starting bytes back.
    image packed = make_image("YUY2", 38, 3, 2);
    // Going to YU8p repeats each chroma sample for both pixels of a pair, and the mean of two
    // equal values is that value, so the trip back is exact. A row of 38 pixels is 76 bytes, and
    // its width leaves a remainder after blocks of 16.
    fill_random(packed, 8);
    image planar = make_image("YU8p", 38, 3, 1);
    image back = make_image("YUY2", 38, 3, 2);
    ks::yu8p_from_yuy2(planar.desc, packed.desc);
    ks::yuy2_from_yu8p(back.desc, planar.desc);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(in(back, 0, y), in(packed, 0, y), 76), 0) << y;
    // I420 from YUY2: U 10 over 13 -> 11.
    image two = make_image("YUY2", 16, 2, 0);
    fill_random(two, 4);
    two.desc.planes[0].data[1] = 10;
    // A 16 pixel YUY2 row takes 32 bytes, so this is U of the first pair in the second row. (10 +
    // 13) >> 1 = 11 tells truncation from rounding up.
    two.desc.planes[0].data[32 + 1] = 13;
    image i420 = make_image("I420", 16, 2, 0);
    ks::i420_from_yuy2(i420.desc, two.desc);
    EXPECT_EQ(i420.desc.planes[1].data[0], 11);
    // I420 from YU8p: 10, 11 over 12, 14 -> 47 >> 2 = 11; 0, 0 over 0, 1 -> 0.
    image full = make_image("YU8p", 32, 2, 0);
    fill_random(full, 6);
    // The first 2x2 block shows truncation of 11.75; the second has a sum of 1, which must vanish,
    // where averages that round up at each step would give 1.
    const uint8_t u[2][4] = {{10, 11, 0, 0}, {12, 14, 0, 1}};
    for (int y = 0; y < 2; ++y)
        std::memcpy(full.desc.planes[1].data + 32 * y, u[y], 4);
    image quarter = make_image("I420", 32, 2, 0);
    ks::i420_from_yu8p(quarter.desc, full.desc);
    EXPECT_EQ(quarter.desc.planes[1].data[0], 11);
    EXPECT_EQ(quarter.desc.planes[1].data[1], 0);
    // Luma must pass through unchanged; with no padding, both 32 byte rows can be compared in one
    // call.
    EXPECT_EQ(std::memcmp(quarter.desc.planes[0].data, full.desc.planes[0].data, 64), 0);
}

TEST(simd_packed_yuv, four_one_one_goldens_and_round_trip)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Both groups encode the same four pixels, Y 100, 50, 16, 235 with U 200 and V 50, so a single
    // expected array serves both layouts.
    const uint8_t y411[6] = {200, 100, 50, 50, 16, 235}, y412[6] = {100, 50, 200, 16, 235, 50};
    const uint8_t want[16] = {225, 131, 0, 255, 175, 81, 0, 255, 141, 47, 0, 255, 255, 255, 128, 255};
    for (int i = 0; i < 2; ++i) {
        // Twenty pixels make five groups: four fill the first 16 pixels, and the fifth makes the
        // kernel handle a remainder.
        image src = make_image(i == 0 ? "Y411" : "Y412", 20, 1, 0);
        for (int g = 0; g < 5; ++g)
            std::memcpy(src.desc.planes[0].data + 6 * g, i == 0 ? y411 : y412, 6);
        image dst = make_image("BGR4", 20, 1, 0);
        (i == 0 ? ks::bgr4_from_y411 : ks::bgr4_from_y412)(dst.desc, src.desc);
        EXPECT_EQ(std::memcmp(dst.desc.planes[0].data, want, 16), 0) << i;
        EXPECT_EQ(std::memcmp(dst.desc.planes[0].data + 64, want, 16), 0) << i; // group 4, in the final block
    }
    // Y411 from YU8p: U 1, 2, 3, 4 -> 2 (truncated); V 255, 255, 255, 254 -> 254.
    image planar = make_image("YU8p", 16, 1, 0);
    fill_random(planar, 2);
    // The V sum is 1019, and 1019 / 4 = 254.75 must drop to 254; a mean rounded to nearest would
    // give 255. The U sum 10 gives 2.5, which becomes 2.
    const uint8_t u[4] = {1, 2, 3, 4}, v[4] = {255, 255, 255, 254};
    std::memcpy(planar.desc.planes[1].data, u, 4);
    std::memcpy(planar.desc.planes[2].data, v, 4);
    image packed = make_image("Y411", 16, 1, 0);
    ks::y411_from_yu8p(packed.desc, planar.desc);
    EXPECT_EQ(packed.desc.planes[0].data[0], 2);
    EXPECT_EQ(packed.desc.planes[0].data[3], 254);
    // Y412 -> YU8p -> Y412 gives the starting bytes back.
    image start = make_image("Y412", 44, 3, 1);
    // Unpacking repeats each chroma sample four times, and the mean of four equal values is exact.
    // A row of 44 pixels is 11 groups, or 66 bytes.
    fill_random(start, 12);
    image mid = make_image("YU8p", 44, 3, 2);
    image back = make_image("Y412", 44, 3, 1);
    ks::yu8p_from_y412(mid.desc, start.desc);
    ks::y412_from_yu8p(back.desc, mid.desc);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(in(back, 0, y), in(start, 0, y), 66), 0) << y;
    // I420 from Y411: U 10 over 13 -> 11 (truncated) in both samples of the group.
    image two = make_image("Y411", 16, 2, 0);
    fill_random(two, 13);
    two.desc.planes[0].data[0] = 10;
    // Four groups of six bytes make a 24 byte row, so this is U of the first group in the second
    // row.
    two.desc.planes[0].data[24] = 13;
    image i420 = make_image("I420", 16, 2, 0);
    ks::i420_from_y411(i420.desc, two.desc);
    EXPECT_EQ(i420.desc.planes[1].data[0], 11);
    // A 4:1:1 group is four pixels wide and an I420 chroma sample covers two, so one group feeds
    // two neighbouring samples.
    EXPECT_EQ(i420.desc.planes[1].data[1], 11);
}

// Runs both instruction sets on the same source and compares entire buffers, padding included. An
// unequal result says that they differ, not which one is wrong.
TEST(simd_packed_yuv, sse_and_avx2_give_identical_bytes)
{
    if (!has_avx2())
        GTEST_SKIP() << "no AVX2";
    // This array and the two name lists below are read with the same index, so their entries must
    // stay in the same order.
    const std::pair<kernel, kernel> pairs[] = {{ks::bgr4_from_yuy2, ka::bgr4_from_yuy2},
                                               {ks::bgr3_from_uyvy, ka::bgr3_from_uyvy},
                                               {ks::bgr4_from_i420, ka::bgr4_from_i420},
                                               {ks::bgr3_from_i420, ka::bgr3_from_i420},
                                               {ks::bgr4_from_y411, ka::bgr4_from_y411},
                                               {ks::bgr3_from_y412, ka::bgr3_from_y412}};
    const char* srcs[] = {"YUY2", "UYVY", "I420", "I420", "Y411", "Y412"};
    const char* dsts[] = {"BGR4", "BGR3", "BGR4", "BGR3", "BGR4", "BGR3"};
    for (int i = 0; i < 6; ++i)
        for (int w = 32; w <= 92; w += (i >= 4 ? 4 : 2)) {
            image src = make_image(srcs[i], w, 4, 1);
            fill_random(src, static_cast<uint32_t>(w));
            image a = make_image(dsts[i], w, 4, 2), b = make_image(dsts[i], w, 4, 2);
            pairs[i].first(a.desc, src.desc);
            pairs[i].second(b.desc, src.desc);
            ASSERT_EQ(snapshot(a), snapshot(b)) << srcs[i] << " -> " << dsts[i] << " width " << w;
        }
}

// A destination of at least the streaming threshold (here the destination's
// own size; the kernels' own is the last-level cache's): the SSE and AVX2
// 4:2:2 to BGR4 kernels stream whole cache lines from each row's first pixel
// pair that starts one. At every start of the rows relative to a cache line
// (a row 4 bytes past a multiple of 8 has no such pair and keeps ordinary
// stores; padded rows meet all of them in one image) they give the portable
// kernels' bytes and touch nothing before, between or after the rows.
TEST(simd_packed_yuv, large_bgr4_destinations_streamed_at_every_row_start)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // 2048 x 2048 pixels of 4 bytes are 16,777,216 bytes, exactly the threshold passed to the
    // kernels, so the size just reaches it.
    constexpr int32_t w = 2048, h = 2048;
    constexpr int64_t streamed_from = int64_t{4} * w * h;
    // A whole cache line of canaries in front; being 64 bytes, it does not shift the rows'
    // position within a line.
    constexpr int32_t lead = 64;
    struct layout {
        int32_t offset; // of the first row past a cache line
        int32_t pad;    // bytes after each row
    };
    // An unpadded row is 8192 bytes, a multiple of 64, so each row keeps the first row's offset.
    // With 4 bytes of padding the start moves on by 4 per row, and with 12 by 12, so both padded
    // layouts pass through all 16 multiples of 4 within a line.
    const layout layouts[] = {{0, 0}, {16, 0}, {8, 0}, {4, 0}, {44, 0}, {0, 4}, {16, 12}};
    struct streamed_kernel {
        const char* name;
        bool avx2;
        const char* source;
        kernel run;
    };
    // The lambdas fix the threshold argument, so that each entry fits the plain two-argument
    // kernel pointer. They capture nothing, which that conversion requires.
    const streamed_kernel kernels[] = {
        {"avx2", true, "YUY2",
         [](img::img_descriptor d, img::img_descriptor s) { ka::bgr4_from_yuy2_streamed_from(d, s, streamed_from); }},
        {"avx2", true, "UYVY",
         [](img::img_descriptor d, img::img_descriptor s) { ka::bgr4_from_uyvy_streamed_from(d, s, streamed_from); }},
        {"sse", false, "YUY2",
         [](img::img_descriptor d, img::img_descriptor s) { ks::bgr4_from_yuy2_streamed_from(d, s, streamed_from); }},
        {"sse", false, "UYVY",
         [](img::img_descriptor d, img::img_descriptor s) { ks::bgr4_from_uyvy_streamed_from(d, s, streamed_from); }},
    };
    for (const streamed_kernel& k : kernels) {
        if (k.avx2 && !has_avx2())
            continue;
        image src = make_image(k.source, w, h, 0);
        fill_random(src, k.source[0] == 'Y' ? 7u : 8u);
        // The reference comes from a lookup in the generic set alone, so no vector kernel can be
        // chosen as its own reference.
        const img_pipe::table_kernel portable = img_pipe::find_table_kernel(
            {img_pipe::generic_kernel_set()}, img_pipe::image_key{fcc("BGR4"), w, h, 0}, img_pipe::key_of(src.desc));
        ASSERT_NE(portable, nullptr) << k.source;
        for (const layout& l : layouts) {
            const int64_t pitch = 4 * w + l.pad;
            // The last row is counted without its padding, so the canaries checked afterwards
            // begin directly behind the last pixel.
            const int64_t rows_bytes = pitch * (h - 1) + 4 * w;
            // The rows start `offset` past a line, `lead` canary bytes after
            // the buffer's start; canaries after them up to the guard page.
            const int64_t tail = ((64 - (rows_bytes + l.offset) % 64) % 64) + 64;
            // Owns the memory that the descriptors point into, so it must live until the
            // comparisons are done.
            std::vector<std::unique_ptr<guarded_buffer>> buffers;
            img::img_descriptor dst[2];
            // Two buffers of identical size and content: the first for the kernel under test, the
            // second for the portable one.
            for (auto& d : dst) {
                buffers.push_back(std::make_unique<guarded_buffer>(
                    static_cast<std::size_t>(lead + l.offset + rows_bytes + tail), canary));
                d.fourcc = fcc("BGR4");
                d.width = w;
                d.height = h;
                d.planes[0] = {buffers.back()->data() + lead + l.offset, static_cast<int32_t>(pitch)};
            }
            // Checks the setup itself: if the buffer did not start on a cache line, the layouts
            // would not exercise the offsets they name.
            ASSERT_EQ(reinterpret_cast<uintptr_t>(dst[0].planes[0].data) % 64, static_cast<uintptr_t>(l.offset));
            k.run(dst[0], src.desc);
            portable(dst[1], src.desc);
            const std::span<const uint8_t> ours = buffers[0]->bytes(), want = buffers[1]->bytes();
            // Covers the complete buffers, so a stray write in front of, between or behind the
            // rows shows up as a difference.
            ASSERT_TRUE(std::equal(ours.begin(), ours.end(), want.begin(), want.end()))
                << k.name << " " << k.source << " rows at " << l.offset << " past a line, padding " << l.pad;
            // Both wrote the rows only: the canaries before and after stand.
            const auto is_canary = [](uint8_t b) { return b == canary; };
            // Equality alone would miss both kernels overrunning in the same way. The buffers are
            // already known to be equal, so looking at one is enough.
            EXPECT_TRUE(std::all_of(want.begin(), want.begin() + lead + l.offset, is_canary));
            EXPECT_TRUE(std::all_of(want.end() - tail, want.end(), is_canary));
        }
    }
}

// First runs the rows registered in each set's tables, then checks which sizes those tables
// accept.
TEST(simd_packed_yuv, tables_and_striped_runs)
{
    const std::pair<img_pipe::kernel_set, uint32_t> sets[] = {{img_pipe::sse_kernel_set(), 0x0Fu},
                                                              {img_pipe::avx2_kernel_set(), 0x7Fu}};
    for (const auto& [set, mask] : sets) {
        // Here the mask also serves to recognise the AVX2 entry of the list. Both sets are skipped
        // without SSE.
        if ((mask == 0x7F && !has_avx2()) || !has_sse())
            continue;
        for (std::size_t t = 0; t < set.table_count; ++t)
            for (const img_pipe::kernel_entry& row : set.tables[t]()) {
                // A row without a function has nothing to run.
                if (row.kernel == nullptr)
                    continue;
                const std::string s(reinterpret_cast<const char*>(&row.src_fourcc), 4);
                const std::string d(reinterpret_cast<const char*>(&row.dst_fourcc), 4);
                // Limits the run to the formats covered in this file. YU8p counts only as a source
                // for the packed and I420 destinations.
                const bool mine = s == "YUY2" || s == "UYVY" || s == "I420" || s == "Y411" || s == "Y412" ||
                                  (s == "YU8p" && (d == "YUY2" || d == "I420" || d == "Y411" || d == "Y412"));
                if (!mine)
                    continue;
                for (const orv_test::bench_geometry& g : orv_test::bench_geometries(row)) {
                    const orv_test::bench_result r = orv_test::run_conversion(row.dst_fourcc, row.src_fourcc, g, mask);
                    // Not fatal, so one failing geometry does not hide the results of the others.
                    EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact) << d << " <- " << s << " " << r.describe();
                }
            }
    }
    // Geometry: odd widths and odd I420 heights match no row; a 30-wide
    // YUY2 -> BGR4 is below the AVX2 minimum and served by SSE.
    auto key = [](const char* f, int w, int h) { return img_pipe::image_key{fcc(f), w, h, 0}; };
    // A set serves a conversion if any one of its tables has a matching row.
    auto served = [&](const img_pipe::kernel_set& set, const char* d, const char* s, int w, int h) {
        for (std::size_t t = 0; t < set.table_count; ++t)
            if (img_pipe::find_row(set.tables[t](), key(d, w, h), key(s, w, h)) != nullptr)
                return true;
        return false;
    };
    // No processor check is needed from here on: rows are only looked up, and no kernel is called.
    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set(), avx2 = img_pipe::avx2_kernel_set();
    EXPECT_TRUE(served(sse, "BGR4", "YUY2", 30, 1));
    EXPECT_FALSE(served(avx2, "BGR4", "YUY2", 30, 1));
    EXPECT_TRUE(served(avx2, "BGR4", "YUY2", 32, 1));
    EXPECT_FALSE(served(sse, "BGR4", "YUY2", 31, 1));
    EXPECT_FALSE(served(sse, "I420", "YUY2", 32, 3));
    // Width 30 is even, so it is the 32 pixel minimum of this kernel that rejects it, as the
    // accepted width 32 on the next line confirms.
    EXPECT_FALSE(served(sse, "I420", "YU8p", 30, 2));
    EXPECT_TRUE(served(sse, "I420", "YU8p", 32, 2));
    EXPECT_FALSE(served(sse, "BGR4", "I420", 32, 5));
}

} // namespace simd_packed_yuv_kernels_test
} // namespace
