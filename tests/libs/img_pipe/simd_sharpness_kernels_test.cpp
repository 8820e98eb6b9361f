// The sharpen/denoise kernels of the SSE and AVX2 sets against an oracle
// written from the portable kernels' arithmetic (8-bit integer divisions,
// 16-bit single-precision steps each rounded by itself, the chroma means
// truncated), which every set gives, with border
// rows and columns, stripe flags, guard pages, the level clamp, the
// coefficient table, the getters' widths and the pipeline step on stripes.
#include "img_pipe/simd_sharpness_kernels.h"

#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/transform_state.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
namespace simd_sharpness_kernels_test {

using namespace simd_test;

enum class level { sse, avx2 };

// ---- The oracle --------------------------------------------------------------


struct window {
    // What the filters need from the 5 x 5 neighbourhood: the sum of its 25 samples, the clamped
    // edge measure and the centre sample.
    int sum = 0, edge = 0, c = 0;
};

// Reads two samples in every direction, so the caller must keep x in 2..w-3 and may pass rows near
// the top or bottom only when real rows lie beyond them.
window window_at(const img::img_plane& plane, bool sixteen, int64_t x, int64_t y)
{
    auto at = [&](int64_t dx, int64_t dy) {
        const uint8_t* row = plane.data + (y + dy) * plane.pitch;
        // The 16-bit sample is put together from bytes, because an odd pitch can leave it
        // unaligned.
        return sixteen ? row[2 * (x + dx)] | row[2 * (x + dx) + 1] << 8 : row[x + dx];
    };
    window w;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            w.sum += at(dx, dy);
    int gx = 0, gy = 0;
    // Sums three unweighted differences across the centre in each direction. A vertical step of 10
    // gives gx = 30 and gy = 0, hence an edge of 60; a step of 100 gives 600 and is clamped to 255
    // in 8 bits.
    for (int d = -1; d <= 1; ++d) {
        gx += at(1, d) - at(-1, d);
        gy += at(d, 1) - at(d, -1);
    }
    w.edge = std::min(2 * (std::abs(gx) + std::abs(gy)), sixteen ? 65535 : 255);
    w.c = at(0, 0);
    return w;
}

// Denoises first, then sharpens the denoised value. Both steps are steered by the edge, so flat
// areas are smoothed and edges sharpened.
int filter8(const window& w, const img_pipe::sharpness_fixed& k, bool denoise, bool sharpen)
{
    int v = w.c;
    if (denoise) {
        // The product is divided, with truncation, before b is added, and this order decides the
        // result. At edge 255 the product is 0 and the non-positive b of the table clamps d to 0,
        // so strong edges are not smoothed.
        const int d = std::clamp(k.denoise.b + k.denoise.a * (255 - w.edge) / 64, 0, 255);
        // The mean is rounded by the + 12 before it is weighted, whereas the final division by 255
        // truncates.
        v = ((255 - d) * v + (w.sum + 12) / 25 * d) / 255;
    }
    if (!sharpen)
        return v;
    // The gains are fixed point with 12 fraction bits. The casts keep the subtraction signed, so a
    // result below zero reaches the clamp instead of wrapping. w.sum is still the sum of the
    // source samples, not of denoised ones.
    const int sharp = std::clamp((static_cast<int>(k.sharpen.s) * v - static_cast<int>(k.sharpen.k) * w.sum) >> 12, 0, 255);
    // Edge 0 returns v unchanged and edge 255 returns the sharpened value in full.
    return (v * (255 - w.edge) + sharp * w.edge) / 255;
}

// Written with a negated comparison so that a NaN also yields lo.
float clampf(float v, float lo, float hi)
{
    return !(v > lo) ? lo : std::min(v, hi);
}

// Single precision without fused steps: each product and sum rounded.
int filter16(const window& w, const img_pipe::sharpness_float& k, bool denoise, bool sharpen)
{
    const float j = static_cast<float>(w.edge) * (1.0f / 65535.0f);
    const float s = static_cast<float>(w.sum);
    float v = static_cast<float>(w.c);
    if (denoise) {
        // The sum is formed first and a * j subtracted afterwards. Rearranging the terms could
        // round differently and break exact equality with the kernels.
        const float a_plus_b = k.denoise.a + k.denoise.b;
        const float l = clampf(a_plus_b - k.denoise.a * j, 0.0f, 1.0f);
        // 0.04 is 1 / 25, which turns the window sum into its mean; l = 0 keeps the sample and l =
        // 1 moves it onto the mean.
        v = v + l * (s * 0.04f - v);
    }
    if (sharpen) {
        const float h = clampf(k.sharpen.s * v - k.sharpen.k * s, 0.0f, 65535.0f);
        v = v + j * (h - v);
    }
    // The conversion truncates, so 99.9 becomes 99.
    return static_cast<int>(clampf(v, 0.0f, 65535.0f));
}

int chroma_mean(int sum)
{
    // Unlike the 8-bit luma mean there is no rounding term: a sum of 2624 gives 104 here, while
    // (2624 + 12) / 25 gives 105.
    return sum / 25;
}

void put(uint8_t* row, bool sixteen, int64_t x, int v)
{
    if (sixteen) {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    } else {
        row[x] = static_cast<uint8_t>(v);
    }
}

// Expected plane buffers of dst after filtering src with the levels.
std::vector<std::vector<uint8_t>> expected(const image& dst, const image& src, int sharpness, int denoise)
{
    // Starts from the destination's present contents, so bytes outside the image rows are expected
    // to stay as they were. Tests that check padding must call this before the kernel runs.
    auto out = snapshot(dst);
    const img::img_descriptor& d = dst.desc;
    const bool sixteen = d.fourcc == fcc("Y16 ") || d.fourcc == fcc("YUGp");
    const bool planar = d.fourcc == fcc("YUGp") || d.fourcc == fcc("YU8p");
    // Denoise levels clamp to 0..25; sharpness levels outside 1..14 have no gains.
    const int sh = sharpness >= 1 && sharpness <= 14 ? sharpness : 0, dn = std::clamp(denoise, 0, 25);
    const auto kf = img_pipe::sharpness_coefficients_fixed(dn, sh);
    const auto kfl = img_pipe::sharpness_coefficients_float(dn, sh);
    const int64_t w = d.width, h = d.height, bytes = sixteen ? 2 : 1;
    // Bit 0 says that valid rows lie above the stripe and bit 1 that they lie below, which lets
    // the window reach past the stripe's own rows.
    const bool above = (src.desc.stripe_flags & 1) != 0, below = (src.desc.stripe_flags & 2) != 0;
    for (int plane = 0; plane < (planar ? 3 : 1); ++plane) {
        const img::img_plane& sp = src.desc.planes[plane];
        // The image need not begin at the start of its buffer, so the offset carries the
        // descriptor's position over into the snapshot.
        const std::ptrdiff_t off = d.planes[plane].data - dst.planes[static_cast<std::size_t>(plane)]->data();
        // Chroma planes are only averaged, and only when denoising is on; sharpening alone leaves
        // them a plain copy.
        const bool mean = plane > 0 && dn > 0;
        const bool filtered = plane == 0 ? (dn > 0 || sh > 0) : mean;
        for (int64_t y = 0; y < h; ++y) {
            uint8_t* row = out[static_cast<std::size_t>(plane)].data() + off + y * d.planes[plane].pitch;
            const uint8_t* srow = sp.data + y * sp.pitch;
            // Every row is copied first, so borders and unfiltered planes need no code of their
            // own. The length leaves out the padding.
            std::memcpy(row, srow, static_cast<std::size_t>(w * bytes));
            // Without flags the first two and last two rows stay copies: height 4 filters nothing,
            // and height 5 filters row 2 alone.
            if (!filtered || (y < 2 && !above) || (y >= h - 2 && !below))
                continue;
            // Two columns on either side keep the copied value; for w = 32 the filtered range is
            // 2..29.
            for (int64_t x = 2; x <= w - 3; ++x) {
                // The window is taken from the source and not from the output, so samples already
                // filtered do not affect later ones.
                const window win = window_at(sp, sixteen, x, y);
                const int v = plane > 0 ? chroma_mean(win.sum)
                              : sixteen ? filter16(win, kfl, dn > 0, sh > 0)
                                        : filter8(win, kf, dn > 0, sh > 0);
                put(row, sixteen, x, v);
            }
        }
    }
    return out;
}

// ---- Kernels under test ---------------------------------------------------------

struct kernel_case {
    // A kernel with the formats it takes, of which the first is used where one is enough, and the
    // narrowest width it accepts.
    const char* name;
    img_pipe::two_image_op kernel;
    level lvl;
    std::vector<const char*> formats;
    int32_t min_width;
};

namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

const std::vector<kernel_case>& kernel_cases()
{
    static const std::vector<kernel_case> cases = {
        {"sse8", ks::sharpness_denoise_8, level::sse, {"Y800", "YU8p"}, 32},
        {"sse16", ks::sharpness_denoise_16, level::sse, {"Y16 ", "YUGp"}, 8},
        {"avx2_16", ka::sharpness_denoise_16, level::avx2, {"Y16 ", "YUGp"}, 16},
    };
    return cases;
}

// Must be asked before a kernel is called, since running one on a CPU without its instructions
// would crash the test.
bool runnable(const kernel_case& k)
{
    return k.lvl == level::avx2 ? has_avx2() : has_sse();
}

// Random images saturate the edge measure almost everywhere; a gentle ramp
// with small noise keeps it inside its range.
void fill_gentle(image& img, uint32_t seed)
{
    std::mt19937 rng(seed);
    const bool sixteen = img.desc.fourcc == fcc("Y16 ") || img.desc.fourcc == fcc("YUGp");
    for (std::size_t k = 0; k < img.planes.size(); ++k) {
        guarded_buffer& b = *img.planes[k];
        for (std::size_t i = 0; i < b.size(); i += sixteen ? 2 : 1) {
            // A slow ramp that climbs by one every three bytes and restarts after 200 steps. With
            // noise of 0..6 the value reaches at most 199 + 6 = 205, inside a byte.
            const int base = static_cast<int>((i / 3) % 200);
            const int v = base + static_cast<int>(rng() % 7);
            if (sixteen) {
                // The largest value is 205 * 300 + 499 = 61999, which still fits 16 bits.
                const int v16 = v * 300 + static_cast<int>(rng() % 500);
                b.data()[i] = static_cast<uint8_t>(v16);
                // Guards the last high byte when the buffer has an odd length.
                if (i + 1 < b.size())
                    b.data()[i + 1] = static_cast<uint8_t>(v16 >> 8);
            } else {
                b.data()[i] = static_cast<uint8_t>(v);
            }
        }
    }
}

img_pipe::op_params levels(int sharpness, int denoise)
{
    img_pipe::op_params p;
    p.sharpness = sharpness;
    p.denoise = denoise;
    return p;
}

// ---- Tests ---------------------------------------------------------------------

TEST(simd_sharpness, every_kernel_equals_its_level_formula)
{
    struct pair {
        int sharpness, denoise;
    };
    // Covers denoising alone, sharpening alone and both together, with the top levels 14 and 25
    // among them.
    const pair settings[] = {{0, 10}, {5, 0}, {8, 12}, {14, 25}, {3, 22}, {1, 1}};
    struct layout {
        int32_t h, pad, lead;
        uint32_t flags;
    };
    // Heights 1 and 4 filter no row and height 5 filters one. The flagged layouts bring two extra
    // rows for the window to reach: flag 1 filters rows 0..3 of 6, flag 2 rows 2..5, and flag 3
    // all six.
    const layout layouts[] = {{1, 0, 0, 0}, {4, 3, 0, 0}, {5, 0, 0, 0}, {9, 5, 0, 0}, {6, 2, 2, 3}, {6, 0, 2, 1},
                              {6, 1, 2, 2}};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const char* f : k.formats)
            for (int w : {k.min_width, k.min_width + 1, k.min_width + 3, 37, 70})
                for (const layout& lay : layouts)
                    for (const pair& s : settings)
                        for (int fill = 0; fill < 2; ++fill) {
                            image src = make_image(f, w, lay.h, lay.pad, lay.lead);
                            if (fill == 0)
                                fill_gentle(src, static_cast<uint32_t>(w + lay.h));
                            else
                                fill_random(src, static_cast<uint32_t>(w * 7 + lay.h));
                            src.desc.stripe_flags = lay.flags;
                            // One more byte of padding than the source makes the pitches differ,
                            // so a kernel that mixes them up fails.
                            image dst = make_image(f, w, lay.h, lay.pad + 1);
                            // Has to come before the kernel call, because it takes the untouched
                            // destination as its starting point.
                            const auto want = expected(dst, src, s.sharpness, s.denoise);
                            const img_pipe::op_params p = levels(s.sharpness, s.denoise);
                            k.kernel(dst.desc, src.desc, &p);
                            ASSERT_EQ(snapshot(dst), want)
                                << k.name << " " << f << " " << w << "x" << lay.h << " flags " << lay.flags
                                << " sharpness " << s.sharpness << " denoise " << s.denoise << " fill " << fill;
                        }
    }
}

TEST(simd_sharpness, denoise_ten_pulls_95_of_256_toward_the_mean)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // One bright sample in a flat field: the gradients skip the centre, so
    // the edge is 0 there and D = floor(32 * 255 / 64) - 32 = 95.
    for (const auto& [denoise, want] : {std::pair{10, 164}, std::pair{25, 104}, std::pair{0, 200}}) {
        image src = make_image("Y800", 32, 8, 0);
        std::memset(src.planes[0]->data(), 100, src.planes[0]->size());
        // Row 4, column 10 is clear of the copied borders, so its whole window lies in the image.
        src.desc.planes[0].data[4 * 32 + 10] = 200;
        image dst = make_image("Y800", 32, 8, 0);
        // The run without denoising uses sharpness 3, so the kernel does not merely copy; with an
        // edge of 0 the sharpened value gets no weight and 200 must survive.
        const img_pipe::op_params p = levels(denoise == 0 ? 3 : 0, denoise);
        ks::sharpness_denoise_8(dst.desc, src.desc, &p);
        // The window sum is 24 * 100 + 200 = 2600 and its rounded mean 104. At level 10 the result
        // is (160 * 200 + 104 * 95) / 255 = 164. At level 25 the weight is 96 * 255 / 64 - 112 =
        // 270, clamped to 255, which gives 104.
        EXPECT_EQ(dst.desc.planes[0].data[4 * 32 + 10], want) << "denoise " << denoise;
    }
}

TEST(simd_sharpness, coefficient_table_follows_its_formula)
{
    // The expected a values, one for each denoise level from 0 to 25; the array after it holds the
    // matching b. The literals pin the table down, which the oracle cannot do, as it reads the
    // same table as the kernels.
    const int e[26] = {0, 4, 7, 10, 13, 16, 20, 23, 26, 29, 32, 36, 39, 42, 45, 49, 52, 55, 58, 61, 64, 70, 76, 83, 89, 96};
    const int f[26] = {0,   -4,  -8,  -8,  -12, -16, -20, -24, -24, -28, -32, -36,  -40,
                       -40, -44, -48, -52, -56, -56, -60, -64, -76, -84, -92, -100, -112};
    for (int level = 0; level <= 25; ++level) {
        const auto k = img_pipe::sharpness_coefficients_fixed(level, 0);
        EXPECT_EQ(k.denoise.a, e[level]) << level;
        EXPECT_EQ(k.denoise.b, f[level]) << level;
    }
}

TEST(simd_sharpness, levels_outside_the_table_are_clamped)
{
    // Sharpness 20 and -3 act as 0, as in the portable kernels (no
    // sharpening, not zero gains that would pull every edge toward black);
    // denoise 40 acts as 25, -2 as 0.
    struct clamp_case {
        // The requested levels, followed by the levels they must behave like.
        int sharpness, denoise, as_sharpness, as_denoise;
    };
    const clamp_case cases[] = {{20, 5, 0, 5}, {15, 3, 0, 3}, {-3, 5, 0, 5}, {6, 40, 6, 25}, {6, -2, 6, 0}, {-1, -1, 0, 0}};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const char* f : k.formats)
            for (const clamp_case& c : cases) {
                image src = make_image(f, 40, 8, 0);
                fill_gentle(src, 4);
                image a = make_image(f, 40, 8, 0), b = make_image(f, 40, 8, 0);
                const img_pipe::op_params pa = levels(c.sharpness, c.denoise), pb = levels(c.as_sharpness, c.as_denoise);
                k.kernel(a.desc, src.desc, &pa);
                k.kernel(b.desc, src.desc, &pb);
                EXPECT_EQ(snapshot(a), snapshot(b)) << k.name << " " << f << " " << c.sharpness << "/" << c.denoise;
                // Run after the kernel has already filled a. That is fine here, as the oracle
                // rewrites each image row from the source.
                EXPECT_EQ(snapshot(a), expected(a, src, c.sharpness, c.denoise));
            }
        // Compares text and not pointers, so it picks out the 8-bit kernel by its first format.
        if (k.formats.front() == std::string("Y800")) {
            // Both levels at or below 0: the output is the source.
            image src = make_image("YU8p", 40, 8, 0);
            fill_random(src, 2);
            image dst = make_image("YU8p", 40, 8, 0);
            const img_pipe::op_params p = levels(-5, -5);
            k.kernel(dst.desc, src.desc, &p);
            for (int plane = 0; plane < 3; ++plane)
                for (int y = 0; y < 8; ++y)
                    ASSERT_EQ(std::memcmp(dst.desc.planes[plane].data + y * 40, src.desc.planes[plane].data + y * 40, 40),
                              0);
        }
    }
}

TEST(simd_sharpness, short_stripes_copy_every_row)
{
    // Without stripe flags, up to four rows lie wholly within two rows of the top or bottom, so
    // nonzero levels must still give a plain copy.
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const char* f : k.formats)
            for (int h : {1, 2, 3, 4}) {
                image src = make_image(f, 48, h, 0);
                fill_random(src, 8);
                image dst = make_image(f, 48, h, 0);
                const img_pipe::op_params p = levels(9, 9);
                k.kernel(dst.desc, src.desc, &p);
                const auto s = snapshot(src), d = snapshot(dst);
                EXPECT_EQ(s, d) << k.name << " " << f << " height " << h;
            }
    }
}

TEST(simd_sharpness, getters_decline_what_their_first_block_cannot_read)
{
    auto key = [](const char* f, int w) { return img_pipe::image_key{fcc(f), w, 8, 0}; };
    struct probe {
        const char* f;
        int w;
        bool sse, avx2;
    };
    // Widths sit on both sides of each limit: 32 for 8-bit SSE, 8 for 16-bit SSE and 16 for AVX2,
    // which has no 8-bit kernel. Nothing is run, so no CPU check is needed.
    const probe probes[] = {{"Y800", 31, false, false}, {"Y800", 32, true, false}, {"YU8p", 32, true, false},
                            {"Y16 ", 7, false, false},  {"Y16 ", 8, true, false},  {"YUGp", 15, true, false},
                            {"YUGp", 16, true, true},   {"Y16 ", 30, true, true},  {"BGR4", 64, false, false}};
    for (const probe& p : probes) {
        EXPECT_EQ(ks::get_sharpness_denoise_kernel(key(p.f, p.w), key(p.f, p.w)) != nullptr, p.sse) << p.f << p.w;
        EXPECT_EQ(ka::get_sharpness_denoise_kernel(key(p.f, p.w), key(p.f, p.w)) != nullptr, p.avx2) << p.f << p.w;
    }
    // Filtering changes neither format nor size, so keys that differ in either one must be
    // declined.
    EXPECT_EQ(ks::get_sharpness_denoise_kernel(key("Y800", 64), key("Y16 ", 64)), nullptr);
    EXPECT_EQ(ks::get_sharpness_denoise_kernel(key("Y800", 64), key("Y800", 66)), nullptr);
    // Ties the getters to the sets' records, through which a kernel set offers them.
    EXPECT_EQ(img_pipe::sse_kernel_set().get_sharpness_denoise_op, &ks::get_sharpness_denoise_kernel);
    EXPECT_EQ(img_pipe::avx2_kernel_set().get_sharpness_denoise_op, &ka::get_sharpness_denoise_kernel);
}

TEST(simd_sharpness, inadmissible_images_are_left_untouched)
{
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        const char* other = k.formats.front() == std::string("Y800") ? "Y16 " : "Y800";
        // Two kinds of bad input: the right format one pixel too narrow, and a wide enough image
        // in a format of the other sample width.
        for (const auto& [f, w] : {std::pair{k.formats.front(), k.min_width - 1}, std::pair{other, 64}}) {
            image src = make_image(f, w, 8, 0);
            fill_random(src, 1);
            image dst = make_image(f, w, 8, 0);
            dst.desc.fourcc = fcc(k.formats.front()); // a direct caller's mismatch
            const img_pipe::op_params p = levels(5, 5);
            k.kernel(dst.desc, src.desc, &p);
            // An untouched destination still holds the fill it was created with, so a single
            // written byte shows.
            for (const auto& plane : snapshot(dst))
                for (uint8_t byte : plane)
                    ASSERT_EQ(byte, canary) << k.name << " " << f << " " << w;
        }
    }
}

TEST(simd_sharpness, pipeline_step_on_stripes_equals_the_formulas)
{
    // Mask 0x7F: AVX2 serves 16-bit from width 16, SSE the narrower
    // "YUGp" (its chroma planes included) and every 8-bit image; every set
    // gives the same samples.
    for (uint32_t mask : {0x0Fu, 0x7Fu}) {
        // Both masks include the SSE kernels, and 0x7F needs AVX2 as well. The loop moves on
        // instead of skipping the test, so the smaller mask can still run.
        if ((mask == 0x7F && !has_avx2()) || !has_sse())
            continue;
        img_pipe::transform_state_create_params cp;
        auto state = img_pipe::create_transform_state(cp);
        img_pipe::transform_pipe_params pp;
        pp.cpu_level_mask = mask;
        pp.max_concurrency = 4;
        // The step takes its kernels from the state, so selection has to come first.
        state->select_kernels(pp);
        struct run {
            const char* f;
            int w, h;
        };
        // The 12-pixel image is below the AVX2 minimum of 16 and must fall back to SSE under the
        // larger mask.
        for (const run& r : {run{"YU8p", 64, 64}, run{"YUGp", 64, 64}, run{"YUGp", 12, 32}, run{"Y16 ", 100, 40}}) {
            image src = make_image(r.f, r.w, r.h, 0);
            fill_gentle(src, 6);
            image dst = make_image(r.f, r.w, r.h, 0);
            // The oracle filters the image in one piece, so a stripe that treated an inner seam as
            // an image border would leave copied rows there and fail the comparison.
            const auto want = expected(dst, src, 7, 9);
            img_pipe::functions::transform_sharpness_denoise(*state, dst.desc, src.desc, 7, 9);
            EXPECT_EQ(snapshot(dst), want) << "mask " << mask << " " << r.f << " " << r.w;
        }
    }
}

} // namespace simd_sharpness_kernels_test
} // namespace
