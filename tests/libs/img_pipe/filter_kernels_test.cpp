// Sharpen/denoise, box, tone-map apply, pixel-fix, 2x2 and Bayer green
// smoothing kernels against scalar oracles written from their formulas, on
// images that end at a guard page, whole and in stripes.
#include "img_pipe/generic_filter_kernels.h"
#include "fourcc_text.h"
#include "img_pipe/generic_tonemap_kernels.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/pixelfix_stats.h"
#include "img_pipe/sharpness_coefficients.h"
#include "img_pipe/stripes.h"
#include "img_pipe/transform_params.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

using img_pipe_test::fcc;

// An image of one or three planes whose last plane ends at a guard page;
// rows carry padding bytes that must keep their canary.
struct test_image {
    // The last row of a plane has no padding, so the final sample touches the end of the buffer.
    // For 21x18 at one byte a sample the row is 21 bytes, the pitch 24 and the plane 24 * 17 + 21
    // = 429. Further planes follow without a gap.
    test_image(uint32_t fourcc, int32_t w, int32_t h, int32_t bytes_per_sample, int32_t planes = 1,
               int32_t padding = 3)
        : row_bytes(w * bytes_per_sample), pitch(row_bytes + padding), plane_bytes(pitch * (h - 1) + row_bytes),
          buffer(static_cast<std::size_t>(plane_bytes) * static_cast<std::size_t>(planes), 0xC5)
    {
        img.fourcc = fourcc;
        img.width = w;
        img.height = h;
        img.size = plane_bytes * planes;
        for (int32_t p = 0; p < planes; ++p)
            img.planes[p] = {buffer.data() + static_cast<std::ptrdiff_t>(p) * plane_bytes, pitch};
    }

    // The caller gives the seed, so a failing case repeats exactly. Padding is not touched and
    // keeps its canary. max_value must be below the largest uint32_t, or the divisor max_value + 1
    // would wrap to 0.
    void fill_random(uint32_t seed, uint32_t max_value)
    {
        std::mt19937 rng(seed);
        // Planes the constructor did not set are expected to have a null data pointer, which ends
        // this loop and the similar ones below after one or three planes.
        for (int32_t p = 0; p < 4 && img.planes[p].data != nullptr; ++p)
            for (int32_t y = 0; y < img.height; ++y)
                for (int32_t x = 0; x < row_bytes; x += sample_bytes())
                    set(p, x / sample_bytes(), y, rng() % (max_value + 1));
    }

    int32_t sample_bytes() const { return row_bytes / img.width; }
    uint8_t* row(int32_t p, int32_t y) const { return img.planes[p].data + static_cast<std::ptrdiff_t>(y) * pitch; }
    uint32_t get(int32_t p, int32_t x, int32_t y) const
    {
        if (sample_bytes() == 1)
            return row(p, y)[x];
        // Copied by bytes because a 16-bit row need not be aligned: 21 samples and 3 bytes of
        // padding make a pitch of 45, so each second row starts at an odd offset.
        uint16_t v;
        std::memcpy(&v, row(p, y) + 2 * x, 2);
        return v;
    }
    void set(int32_t p, int32_t x, int32_t y, uint32_t v) const
    {
        if (sample_bytes() == 1) {
            row(p, y)[x] = static_cast<uint8_t>(v);
        } else {
            const auto w = static_cast<uint16_t>(v);
            std::memcpy(row(p, y) + 2 * x, &w, 2);
        }
    }
    bool padding_intact() const
    {
        // The last row is left out since it has no padding: the bytes after it belong to the next
        // plane or lie beyond the buffer.
        for (int32_t p = 0; p < 4 && img.planes[p].data != nullptr; ++p)
            for (int32_t y = 0; y + 1 < img.height; ++y)
                for (int32_t i = row_bytes; i < pitch; ++i)
                    if (row(p, y)[i] != 0xC5)
                        return false;
        return true;
    }
    // Joins the rows of the planes without their padding, so two images compare equal by their
    // samples alone. Damage to the padding needs padding_intact() as well.
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> out;
        for (int32_t p = 0; p < 4 && img.planes[p].data != nullptr; ++p)
            for (int32_t y = 0; y < img.height; ++y)
                out.insert(out.end(), row(p, y), row(p, y) + row_bytes);
        return out;
    }

    // The constructor computes each of these from the ones before it, and members are initialised
    // in the order of declaration, so row_bytes, pitch, plane_bytes and buffer must stay in this
    // order.
    int32_t row_bytes;
    int32_t pitch;
    int32_t plane_bytes;
    orv_test::guarded_buffer buffer;
    img::img_descriptor img;
};

// Runs a two-image kernel on stripes of 4 rows with the flags a pool run gives.
template <typename Kernel>
void run_striped(const img::img_descriptor& dst, const img::img_descriptor& src, int32_t rows, Kernel kernel)
{
    // Rounded up so that a remainder gets a stripe of its own: 18 rows in stripes of 4 give (18 +
    // 3) / 4 = 5 stripes, the last one with 2 rows.
    const uint64_t count = (static_cast<uint64_t>(src.height) + rows - 1) / rows;
    for (uint64_t i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        // Source and destination are cut at the same rows. They are separate images, so the source
        // rows around a stripe still hold their original values when a kernel reads beyond its own
        // stripe.
        kernel(img_pipe::make_stripe(dst, i, static_cast<uint64_t>(rows), last),
               img_pipe::make_stripe(src, i, static_cast<uint64_t>(rows), last));
    }
}

// ---- sharpen/denoise oracle, one sample at a time from the formulas ----

uint32_t oracle_sharpen_8(const test_image& s, int32_t x, int32_t y, int32_t denoise, int32_t sharpness)
{
    // Reads two samples in each direction without a bounds check, so callers must rule out the
    // border with is_border() first.
    auto P = [&](int32_t dx, int32_t dy) { return static_cast<int32_t>(s.get(0, x + dx, y + dy)); };
    int32_t sum = 0;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            sum += P(dx, dy);
    // Differences of the outer columns and rows of the 3x3 neighbourhood, with equal weights. A
    // vertical step of 40 gives gx = 120 and e = 240, and one of 43 would give 258 and is capped
    // at 255.
    const int32_t gx = P(1, -1) + P(1, 0) + P(1, 1) - P(-1, -1) - P(-1, 0) - P(-1, 1);
    const int32_t gy = P(-1, 1) + P(0, 1) + P(1, 1) - P(-1, -1) - P(0, -1) - P(1, -1);
    const int32_t e = std::min(2 * (std::abs(gx) + std::abs(gy)), 255);
    // The coefficients come from the same library the kernels belong to, so the oracle checks how
    // they are applied to samples, not their values.
    const auto c = img_pipe::sharpness_coefficients_fixed(denoise, sharpness);
    int32_t v = P(0, 0);
    if (c.denoise.a != 0) {
        const int32_t d = std::clamp(c.denoise.b + (255 - e) * c.denoise.a / 64, 0, 255);
        // The weight d moves the sample towards the 5x5 mean: 0 keeps it and 255 replaces it. With
        // a positive a it is largest where e is 0, so flat areas are averaged most and edges
        // least. Adding 12 rounds the mean to nearest: a sum of 63 gives 75 / 25 = 3.
        v = ((255 - d) * v + ((sum + 12) / 25) * d) / 255;
    }
    if (c.sharpen.s != 0) {
        // Sharpening starts from the denoised v but still subtracts the sum of the original
        // samples, so the two steps cannot be swapped. The products are 64 bits wide to leave room
        // before the 12 fraction bits are dropped.
        const long long t = static_cast<long long>(c.sharpen.s) * v - static_cast<long long>(c.sharpen.k) * sum;
        const long long sh = std::clamp(t >> 12, 0LL, 255LL);
        // The edge strength mixes the two: with e = 0 the sample stays as it was and with e = 255
        // it becomes the sharpened value.
        v = static_cast<int32_t>((v * (255 - e) + sh * e) / 255);
    }
    return static_cast<uint32_t>(std::min(v, 255));
}

// The same two steps as the 8-bit oracle, but in float with the edge strength scaled to 0 to 1.
// The 5x5 sum is at most 25 * 65535 = 1638375, which a float holds exactly, so the conversion adds
// no error of its own.
uint32_t oracle_sharpen_16(const test_image& s, int32_t x, int32_t y, int32_t denoise, int32_t sharpness)
{
    auto P = [&](int32_t dx, int32_t dy) { return static_cast<int32_t>(s.get(0, x + dx, y + dy)); };
    int32_t sum = 0;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            sum += P(dx, dy);
    const int32_t gx = P(1, -1) + P(1, 0) + P(1, 1) - P(-1, -1) - P(-1, 0) - P(-1, 1);
    const int32_t gy = P(-1, 1) + P(0, 1) + P(1, 1) - P(-1, -1) - P(0, -1) - P(1, -1);
    const float j = static_cast<float>(std::min(2 * (std::abs(gx) + std::abs(gy)), 65535)) * (1.0f / 65535.0f);
    const auto c = img_pipe::sharpness_coefficients_float(denoise, sharpness);
    float v = static_cast<float>(P(0, 0));
    const float sumf = static_cast<float>(sum);
    // Every product and sum rounded by itself (no fused steps).
    if (c.denoise.a != 0.0f) {
        const float a_plus_b = c.denoise.a + c.denoise.b;
        // The weight falls in a straight line from a + b on flat areas (j = 0) to b on full edges
        // (j = 1) and is then held within 0 and 1.
        const float l = std::max(std::min(a_plus_b - c.denoise.a * j, 1.0f), 0.0f);
        v = v + l * (sumf * 0.04f - v);
    }
    if (c.sharpen.s != 0.0f) {
        const float h = std::max(std::min(c.sharpen.s * v - c.sharpen.k * sumf, 65535.0f), 0.0f);
        v = v + j * (h - v);
    }
    // The fraction is cut off, not rounded. The kernels are compared for equality, so rounding
    // here would already make the test fail.
    return static_cast<uint32_t>(std::clamp(std::trunc(v), 0.0f, 65535.0f));
}

// The mean is truncated here, while the denoising step of oracle_sharpen_8 rounds it: a sum of 74
// gives 2 here and (74 + 12) / 25 = 3 there.
uint32_t oracle_box(const test_image& s, int32_t p, int32_t x, int32_t y)
{
    uint32_t sum = 0;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            sum += s.get(p, x + dx, y + dy);
    return sum / 25;
}

// True where a 5x5 window would leave the image. With a width of 21 the columns 2 to 18 are
// inside, with 5 only column 2, and with 4 none, so such an image is all border.
bool is_border(int32_t x, int32_t y, int32_t w, int32_t h)
{
    return x < 2 || y < 2 || x > w - 3 || y > h - 3;
}

// The whole image run is held against the oracle sample by sample, and the striped run then only
// has to equal the whole one. Border samples must be copies of the source.
TEST(sharpness_denoise_kernels, match_the_oracle_whole_and_striped)
{
    const struct {
        const char* code;
        int32_t bytes;
        int32_t planes;
        uint32_t max;
    } formats[] = {{"Y800", 1, 1, 255}, {"Y16 ", 2, 1, 65535}, {"YU8p", 1, 3, 255}, {"YUGp", 2, 3, 65535}};
    // A denoise level below 0 counts as 0: chroma copied, not averaged.
    const int32_t levels[][2] = {{0, 0}, {0, 7}, {12, 0}, {20, 14}, {25, 1}, {3, 9}, {-2, 5}};
    for (const auto& f : formats) {
        for (const auto& lv : levels) {
            const int32_t w = 21, h = 18; // stripes of 4 leave a last stripe of 2 rows, as the pool does
            test_image src(fcc(f.code), w, h, f.bytes, f.planes);
            src.fill_random(static_cast<uint32_t>(lv[0] * 31 + lv[1]), f.max);
            // Smooth areas too, where sharpening and denoising differ most from noise.
            for (int32_t y = 0; y < 8; ++y)
                for (int32_t x = 0; x < 10; ++x)
                    src.set(0, x, y, f.max / 3 + static_cast<uint32_t>(x));
            // The ramp rises by 1 a column, so inside it gx is 3 * 2 = 6, gy is 0 and the 8-bit
            // edge strength is 12 of 255. Denoising is then near its full weight and sharpening
            // near none.
            test_image whole(fcc(f.code), w, h, f.bytes, f.planes);
            test_image striped(fcc(f.code), w, h, f.bytes, f.planes);
            img_pipe::op_params p;
            p.denoise = lv[0];
            p.sharpness = lv[1];
            // The kernel is looked up by the keys of both images, as the tests of the getter do,
            // so a wrong entry for a format shows up here as wrong samples.
            const auto op = img_pipe::kernels_generic::get_sharpness_denoise_op(img_pipe::key_of(whole.img),
                                                                                img_pipe::key_of(src.img));
            ASSERT_NE(op, nullptr) << f.code;
            op(whole.img, src.img, &p);
            run_striped(striped.img, src.img, 4,
                        [&](const img::img_descriptor& d, const img::img_descriptor& s) { op(d, s, &p); });
            const bool eight = f.bytes == 1;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t want = is_border(x, y, w, h) ? src.get(0, x, y)
                                          : eight ? oracle_sharpen_8(src, x, y, lv[0], lv[1])
                                                  : oracle_sharpen_16(src, x, y, lv[0], lv[1]);
                    ASSERT_EQ(whole.get(0, x, y), want) << f.code << " levels " << lv[0] << "/" << lv[1] << " at "
                                                        << x << "," << y;
                }
            if (f.planes == 3)
                for (int32_t plane : {1, 2})
                    for (int32_t y = 0; y < h; ++y)
                        for (int32_t x = 0; x < w; ++x) {
                            // Chroma is never sharpened. With any positive denoise level it
                            // becomes the plain box mean, whatever the level's strength, and
                            // otherwise it is copied.
                            const uint32_t want = (lv[0] <= 0 || is_border(x, y, w, h)) ? src.get(plane, x, y)
                                                                                         : oracle_box(src, plane, x, y);
                            ASSERT_EQ(whole.get(plane, x, y), want) << f.code << " plane " << plane;
                        }
            // The 5x5 window crosses the joints of 4-row stripes, so a kernel that treated a
            // stripe's edge as the image's border would copy rows here that the whole run filters.
            EXPECT_EQ(whole.pixels(), striped.pixels()) << f.code << " levels " << lv[0] << "/" << lv[1];
            EXPECT_TRUE(whole.padding_intact());
            EXPECT_TRUE(striped.padding_intact());
        }
    }
}

TEST(sharpness_denoise_kernels, flat_areas_and_narrow_images_are_unchanged)
{
    // The value 0 asks for random content. Flat 77 survives since its rounded mean is (25 * 77 +
    // 12) / 25 = 77 and its edge strength is 0. The 4 wide image survives because it consists of
    // border only.
    for (const auto& [w, value] : {std::pair<int32_t, uint32_t>{12, 77}, {4, 0}}) {
        test_image src(fcc("Y800"), w, 9, 1);
        if (value != 0)
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < w; ++x)
                    src.set(0, x, y, value);
        else
            src.fill_random(3, 255);
        test_image dst(fcc("Y800"), w, 9, 1);
        img_pipe::op_params p;
        p.denoise = 25;
        p.sharpness = 14;
        img_pipe::kernels_generic::sharpness_denoise_8(dst.img, src.img, &p);
        EXPECT_EQ(dst.pixels(), src.pixels()) << w;
    }
}

TEST(sharpness_denoise_kernels, getter_needs_equal_formats_and_sizes)
{
    using img_pipe::kernels_generic::get_sharpness_denoise_op;
    // The keys hold the format, width, height and size in bytes, here 16 * 16 = 256. A three-plane
    // partner, a lower one and a Bayer pair must each be refused, the last although its two keys
    // are equal.
    const img_pipe::image_key y8{fcc("Y800"), 16, 16, 256};
    EXPECT_NE(get_sharpness_denoise_op(y8, y8), nullptr);
    EXPECT_EQ(get_sharpness_denoise_op(y8, {fcc("YU8p"), 16, 16, 768}), nullptr);
    EXPECT_EQ(get_sharpness_denoise_op(y8, {fcc("Y800"), 16, 8, 128}), nullptr);
    EXPECT_EQ(get_sharpness_denoise_op({fcc("RGGB"), 16, 16, 256}, {fcc("RGGB"), 16, 16, 256}), nullptr);
}

TEST(box_filter, whole_striped_and_edges)
{
    for (const auto& [code, bytes, max] : {std::tuple<const char*, int32_t, uint32_t>{"Y800", 1, 255},
                                          {"Y16 ", 2, 65535}}) {
        // With 15 rows the stripes of 4 leave a last one of 3 rows, and the odd width keeps the
        // inner part of a row (9 samples) from being a round number of vector lanes.
        const int32_t w = 13, h = 15;
        test_image src(fcc(code), w, h, bytes);
        src.fill_random(9, max);
        test_image whole(fcc(code), w, h, bytes);
        test_image striped(fcc(code), w, h, bytes);
        auto box = bytes == 1 ? &img_pipe::kernels_generic::box5x5_8 : &img_pipe::kernels_generic::box5x5_16;
        box(whole.img, src.img);
        run_striped(striped.img, src.img, 4, box);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(whole.get(0, x, y), is_border(x, y, w, h) ? src.get(0, x, y) : oracle_box(src, 0, x, y))
                    << code << " " << x << "," << y;
        EXPECT_EQ(whole.pixels(), striped.pixels()) << code;
        EXPECT_TRUE(striped.padding_intact());
    }
    // A 5x5 image: only the centre changes, to the truncated mean of all 25.
    test_image five(fcc("Y800"), 5, 5, 1);
    five.fill_random(4, 255);
    test_image out(fcc("Y800"), 5, 5, 1);
    img_pipe::kernels_generic::box5x5_8(out.img, five.img);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 5; ++x)
            EXPECT_EQ(out.get(0, x, y), (x == 2 && y == 2) ? oracle_box(five, 0, 2, 2) : five.get(0, x, y));
}

TEST(box_filter, denoise_routines_by_format)
{
    // "YU8p" 4 wide: chroma copied, luma untouched.
    test_image src(fcc("YU8p"), 4, 8, 1, 3);
    // At a width of 4 no column has two neighbours on both sides, so the chroma planes can only be
    // copied.
    src.fill_random(5, 255);
    test_image dst(fcc("YU8p"), 4, 8, 1, 3);
    img_pipe::kernels_generic::denoise_box_8(dst.img, src.img);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // 0xC5 is the fill from the constructor. Finding it shows that the routine did not
            // write luma at all, not even as a copy of the source.
            EXPECT_EQ(dst.get(0, x, y), 0xC5u);
            EXPECT_EQ(dst.get(1, x, y), src.get(1, x, y));
            EXPECT_EQ(dst.get(2, x, y), src.get(2, x, y));
        }
    // Other formats are left alone.
    test_image rgb(fcc("BGR3"), 8, 8, 1);
    test_image rgb_dst(fcc("BGR3"), 8, 8, 1);
    rgb.fill_random(2, 255);
    img_pipe::kernels_generic::denoise_box_8(rgb_dst.img, rgb.img);
    EXPECT_EQ(rgb_dst.get(0, 3, 3), 0xC5u);
}

// ---- tone-map apply ----

struct tonemap_fixture {
    // params points at this object's own factors, so a fixture has to stay where it was built:
    // after a move the pointer would still lead to the old object.
    tonemap_fixture() : lut(std::make_unique<img_pipe::lut_context>())
    {
        // The negative offset takes black below 0, and with a scale of 1.3 a ratio above 1.1 /
        // 1.3, about 0.85, goes past 1, so results can reach the clamp at either end.
        factors.m = 0.6f;
        factors.mean = 0.3f;
        factors.global_brightness = 0.4f;
        factors.intensity = 0.5f;
        factors.scale = 1.3f;
        factors.offset = -0.1f;
        params.tonemap_params = &factors;
        params.lut = lut.get();
    }
    img_pipe::tonemap_factors factors;
    std::unique_ptr<img_pipe::lut_context> lut;
    img_pipe::op_params params;
};

// Neighbours from the original image: row r + 1, the last row row h - 2.
// The three samples are one of each colour: the pixel, its right neighbour
// and the partner row's sample of the third colour; a column past the row's
// end is replaced by the one two to the left (same colour).
template <typename T>
T bayer_local_sum(const std::vector<T>& v, int32_t w, int32_t h, int32_t x, int32_t y, bool a_on_even)
{
    auto at = [&](int32_t xx, int32_t yy) { return v[static_cast<std::size_t>(yy * w + xx)]; };
    // Stepping back two columns keeps the colour, but it needs a width of at least 2, just as row
    // h - 2 needs two rows. In a row of 7, column 6 takes column 5 as its right neighbour.
    auto inside = [&](int32_t xx) { return xx < w ? xx : xx - 2; };
    const int32_t n = y + 1 < h ? y + 1 : h - 2;
    const bool proc_a = ((y % 2) == 0) == a_on_even;
    // Rows starting with red or blue (procedure A) take the partner from the
    // odd column of the pair, rows starting with green from the even one.
    const int32_t partner = proc_a ? (x | 1) : ((x + 1) & ~1);
    // In RGGB the red at (2, 0) adds the green at (3, 0) and the blue at (3, 1). The green at (0,
    // 1) is in a row of the other kind and adds the blue at (1, 1) and the red at (0, 2).
    return at(x, y) + at(inside(x + 1), y) + at(inside(partner), n);
}

TEST(tonemap_apply, bayer_8_and_16_match_the_oracle)
{
    const struct {
        const char* code;
        int32_t bytes;
        bool a_on_even;
    } formats[] = {{"RGGB", 1, true}, {"BA81", 1, true}, {"GRBG", 1, false}, {"GBRG", 1, false},
                   {"RG16", 2, true}, {"BG16", 2, true}, {"GB16", 2, false}, {"BA16", 2, false}};
    for (const auto& f : formats)
        for (const auto& [w, h] : {std::pair{2, 2}, std::pair{3, 2}, std::pair{7, 5}, std::pair{9, 3},
                                   std::pair{16, 6}}) {
            // A new fixture for each case gives the kernel a lut_context that no earlier format or
            // size has used.
            tonemap_fixture fx;
            test_image img(fcc(f.code), w, h, f.bytes);
            img.fill_random(static_cast<uint32_t>(w * h), f.bytes == 1 ? 255u : 65535u);
            std::vector<uint32_t> orig;
            // The kernel works in place while the formula needs the untouched neighbours, so the
            // samples are saved before it runs.
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    orig.push_back(img.get(0, x, y));
            const auto size = static_cast<std::size_t>(img_pipe::unpack_line_buffer_size(img.img.fourcc, w));
            // The scratch memory has exactly the size the library asks for and ends at a guard
            // page, so a kernel that needs more than it declared is caught.
            orv_test::guarded_buffer scratch(size);
            const auto op = img_pipe::kernels_generic::get_tonemap_op(img_pipe::key_of(img.img));
            ASSERT_NE(op, nullptr);
            fx.params.scratch = scratch.data();
            fx.params.scratch_size = size;
            op(img.img, &fx.params);
            // The 16-bit formula below reads sigma straight from this cache without a getter, so
            // it has to stay after the kernel's run.
            auto& cache = fx.lut->tonemap.cache;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = orig[static_cast<std::size_t>(y * w + x)];
                    const uint32_t s = bayer_local_sum(orig, w, h, x, y, f.a_on_even);
                    uint32_t want = 0;
                    if (f.bytes == 1) {
                        // A row of 256 entries for each sample value, with the local mean as the
                        // column: v = 10 and s = 300 give 10 * 256 + 100 = 2660. The table is the
                        // library's own, so this checks which entry is chosen, not what it holds.
                        want = img_pipe::tonemap_lut_cache::get_lut_8bit_2d(cache, fx.factors)[v * 256 + s / 3];
                    } else {
                        // x / (x + sigma) on the sample normalised to [0, 1].
                        const float xv = static_cast<float>(v) * (65537.0f / 4294967296.0f);
                        // A third of the largest sum, 3 * 65535, is 65535, so the index stays
                        // within the sigma table.
                        const auto m = static_cast<int32_t>(static_cast<float>(s) * 0.33333334f);
                        // The kernel must match exactly, so the oracle rounds in the same places:
                        // scale and offset are first multiplied by 65535, then product and sum are
                        // rounded once together.
                        const float yv = std::fma(xv / (xv + cache.sigma[m]), 65535.0f * fx.factors.scale,
                                                  65535.0f * fx.factors.offset);
                        want = yv < 0.0f ? 0u : yv > 65535.0f ? 65535u : static_cast<uint32_t>(yv);
                    }
                    ASSERT_EQ(img.get(0, x, y), want) << f.code << " " << w << "x" << h << " at " << x << "," << y;
                }
            EXPECT_TRUE(img.padding_intact());
        }
}

TEST(tonemap_apply, bayer_float_and_mono)
{
    tonemap_fixture fx;
    // Even and odd widths, both phases: every sample against the operator
    // x / (x + sigma) on samples that are already in [0, 1].
    for (const auto& [code, a_on_even] : {std::pair{"RGf0", true}, std::pair{"GBf0", false}})
        for (const int32_t w : {6, 7}) {
            const int32_t h = 4;
            std::vector<float> px(static_cast<std::size_t>(w * h));
            // The values run through 0, 1/6 and so on up to 1. Seven steps do not divide a width
            // of 6, so there the pattern shifts from row to row.
            for (std::size_t i = 0; i < px.size(); ++i)
                px[i] = static_cast<float>(i % 7) / 6.0f;
            px[3] = 1.7f; // outside [0, 1]: the level index stays in the table
            px[4] = -0.5f;
            const std::vector<float> orig = px;
            // The last row ends at a guard page.
            const std::size_t bytes = px.size() * sizeof(float);
            orv_test::guarded_buffer storage(bytes);
            std::memcpy(storage.data(), px.data(), bytes);
            img::img_descriptor img;
            img.fourcc = fcc(code);
            img.width = w;
            img.height = h;
            img.size = w * h * 4;
            img.planes[0] = {storage.data(), w * 4};
            const auto line = static_cast<std::size_t>(img_pipe::unpack_line_buffer_size(img.fourcc, w));
            orv_test::guarded_buffer scratch(line);
            fx.params.scratch = scratch.data();
            fx.params.scratch_size = line;
            img_pipe::kernels_generic::get_tonemap_op(img_pipe::key_of(img))(img, &fx.params);
            std::memcpy(px.data(), storage.data(), bytes);
            const float* sigma = fx.lut->tonemap.cache.sigma;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    const float v = orig[static_cast<std::size_t>(y * w + x)];
                    // 21845 is 65535 / 3, so three samples of 1.0 give the highest level, 65535.
                    const float level = bayer_local_sum(orig, w, h, x, y, a_on_even) * 21845.0f;
                    // The limits are tested before the cast because converting a float that does
                    // not fit the integer type is undefined, and they also keep the index in the
                    // table when a sum is negative or too large.
                    const int32_t m = level <= 0.0f ? 0 : level >= 65535.0f ? 65535 : static_cast<int32_t>(level);
                    const float want = std::fma(v / (v + sigma[m]), fx.factors.scale, fx.factors.offset);
                    // Unlike the integer formats, the result stays a float. It is held within 0
                    // and 1, and no fraction is cut off.
                    ASSERT_EQ(px[static_cast<std::size_t>(y * w + x)], std::clamp(want, 0.0f, 1.0f))
                        << code << " " << w << " wide at " << x << "," << y;
                }
        }

    // Mono: the 8-bit and 16-bit tables, sample by sample.
    test_image y8(fcc("Y800"), 9, 3, 1);
    y8.fill_random(1, 255);
    const auto y8_before = y8.pixels();
    img_pipe::kernels_generic::get_tonemap_op(img_pipe::key_of(y8.img))(y8.img, &fx.params);
    // Mono samples have no local mean to look up: the result depends on the sample alone, so one
    // table of 256 entries is enough.
    const uint8_t* lut8 = img_pipe::tonemap_lut_cache::get_lut_8bit(fx.lut->tonemap.cache, fx.factors);
    for (std::size_t i = 0; i < y8_before.size(); ++i)
        ASSERT_EQ(y8.pixels()[i], lut8[y8_before[i]]);
    test_image y16(fcc("Y16 "), 9, 3, 2);
    y16.fill_random(2, 65535);
    const uint32_t y16_before = y16.get(0, 4, 1);
    img_pipe::kernels_generic::get_tonemap_op(img_pipe::key_of(y16.img))(y16.img, &fx.params);
    EXPECT_EQ(y16.get(0, 4, 1), img_pipe::tonemap_lut_cache::get_lut_16bit(fx.lut->tonemap.cache, fx.factors)[y16_before]);
    EXPECT_TRUE(y16.padding_intact());
}

TEST(tonemap_apply, getter_and_scratch_rules)
{
    using img_pipe::kernels_generic::get_tonemap_op;
    // A Bayer row of one column has neither a right neighbour nor one two to the left to stand in
    // for it, so no kernel is offered. Mono needs no neighbours and accepts the same width.
    EXPECT_EQ(get_tonemap_op({fcc("BA81"), 1, 8, 8}), nullptr);
    EXPECT_NE(get_tonemap_op({fcc("Y800"), 1, 8, 8}), nullptr);
    EXPECT_EQ(get_tonemap_op({fcc("BGR4"), 8, 8, 256}), nullptr);
    tonemap_fixture fx;
    test_image img(fcc("RGGB"), 8, 4, 1);
    img.fill_random(3, 255);
    const auto before = img.pixels();
    std::vector<uint8_t> scratch(static_cast<std::size_t>(img_pipe::unpack_line_buffer_size(img.img.fourcc, 8)));
    fx.params.scratch = scratch.data();
    // One byte less than required must leave the whole image as it was, not stop partway through
    // its rows.
    fx.params.scratch_size = scratch.size() - 1;
    get_tonemap_op(img_pipe::key_of(img.img))(img.img, &fx.params);
    EXPECT_EQ(img.pixels(), before);
    // An identity-like table leaves an 8-bit mono image unchanged.
    fx.factors = {};
    fx.factors.m = 1.0f;
    fx.factors.scale = 0.0f;
    test_image y8(fcc("Y800"), 4, 4, 1);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            y8.set(0, x, y, 0);
    img_pipe::kernels_generic::tonemap_apply_y8(y8.img, fx.factors, fx.lut->tonemap.cache);
    EXPECT_EQ(y8.get(0, 1, 1), 0u);
}

// ---- pixel fix, 2x2 smoothing, Bayer green smoothing ----

TEST(pixelfix_kernel, geometry_and_gains)
{
    // The accepted 6x8 case stands beside one that is a column narrower and one that is two rows
    // lower. The refused sizes must keep their pixels.
    const struct {
        int32_t w, h;
        bool runs;
    } cases[] = {{6, 8, true}, {5, 8, false}, {6, 6, false}};
    for (const auto& c : cases) {
        test_image img(fcc("Y800"), c.w, c.h, 1);
        img.fill_random(11, 200);
        const auto before = img.pixels();
        const auto bytes = static_cast<std::size_t>(img_pipe::pixelfix_scratch_size(c.w, c.h));
        // Words of 64 bits give the memory the alignment for reading it as a pixelfix_stats record
        // below, and the extra word covers a size that is no multiple of 8.
        std::vector<uint64_t> scratch(bytes / 8 + 1);
        img_pipe::op_params p;
        p.scratch = scratch.data();
        p.scratch_size = bytes;
        // Poison the record: a kernel that ran must have rebuilt it.
        std::memset(scratch.data(), 0x7F, bytes);
        img_pipe::kernels_generic::pixelfix(img.img, &p);
        const auto& stats = *reinterpret_cast<const img_pipe::pixelfix_stats*>(scratch.data());
        if (!c.runs) {
            EXPECT_EQ(img.pixels(), before) << c.w << "x" << c.h;
            continue;
        }
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x) {
                // A grid cell covers 4 columns and 8 rows, and it holds the level that selects a
                // set of gains. Pixel (5, 7) belongs to row 0, column 1 of the grid.
                const int32_t level = stats.grid[(y >> 3) * stats.grid_stride + (x >> 2)];
                // A level has eight gains, for four row phases and two column phases: pixel (5, 7)
                // takes index 2 * 3 + 1 = 7. The gains are read from the kernel's own record, so
                // the test covers their use, not their calculation.
                const float g = stats.gains[level][2 * (y % 4) + (x % 2)];
                const float s = static_cast<float>(before[static_cast<std::size_t>(y * c.w + x)]) * g;
                // The product is capped at 255 before the fraction is cut off, so a bright pixel
                // saturates and does not wrap round.
                EXPECT_EQ(img.get(0, x, y), static_cast<uint32_t>(std::min(s, 255.0f))) << x << "," << y;
            }
    }
    // Too little scratch: nothing happens.
    test_image img(fcc("Y800"), 6, 8, 1);
    img.fill_random(2, 255);
    const auto before = img.pixels();
    std::vector<uint64_t> scratch(4);
    img_pipe::op_params p;
    p.scratch = scratch.data();
    // The stated size is really there, but it is below what the image needs, so the kernel has to
    // decide by scratch_size and leave the pixels alone.
    p.scratch_size = 32;
    img_pipe::kernels_generic::pixelfix(img.img, &p);
    EXPECT_EQ(img.pixels(), before);
}

TEST(smoothing_kernels, two_by_two_in_place)
{
    test_image two(fcc("Y800"), 2, 2, 1);
    two.set(0, 0, 0, 10);
    two.set(0, 1, 0, 20);
    two.set(0, 0, 1, 31);
    two.set(0, 1, 1, 40);
    img_pipe::kernels_generic::smooth_2x2_y8(two.img, nullptr);
    // The sum is 101, and with 2 added for rounding 103 >> 2 gives 25. The other three pixels lack
    // a neighbour to the right or below and keep their values.
    EXPECT_EQ(two.get(0, 0, 0), (10u + 20 + 31 + 40 + 2) >> 2);
    EXPECT_EQ(two.get(0, 1, 0), 20u);
    EXPECT_EQ(two.get(0, 0, 1), 31u);
    EXPECT_EQ(two.get(0, 1, 1), 40u);

    test_image img(fcc("Y800"), 9, 7, 1);
    img.fill_random(8, 255);
    test_image orig(fcc("Y800"), 9, 7, 1);
    std::memcpy(orig.buffer.data(), img.buffer.data(), img.buffer.size());
    img_pipe::kernels_generic::smooth_2x2_y8(img.img, nullptr);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            // Each result uses the original values of the pixel, its right neighbour and the two
            // below. Working in place is possible from left to right and top to bottom, since the
            // pixels still to be read have not been changed yet.
            const uint32_t want = (x == 8 || y == 6) ? orig.get(0, x, y)
                                                     : (orig.get(0, x, y) + orig.get(0, x + 1, y) +
                                                        orig.get(0, x, y + 1) + orig.get(0, x + 1, y + 1) + 2) >> 2;
            ASSERT_EQ(img.get(0, x, y), want) << x << "," << y;
        }
    EXPECT_TRUE(img.padding_intact());
}

TEST(smoothing_kernels, bayer_green)
{
    // 4x4 "RGGB": only the green at column 1 of row 2 changes.
    test_image src(fcc("RGGB"), 4, 4, 1);
    src.fill_random(6, 255);
    test_image dst(fcc("RGGB"), 4, 4, 1);
    const auto kernel = img_pipe::generic_bayer_inplace_lookup(img_pipe::key_of(dst.img), img_pipe::key_of(src.img));
    ASSERT_NE(kernel, nullptr);
    kernel(dst.img, src.img);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) {
            // Rows 1 and 2 and column 1 are the only ones the rule admits in a 4x4 image, and (1,
            // 1) is blue. The weights 4 and four times 1 add up to 8, so >> 3 restores the scale
            // and the added 4 rounds.
            const uint32_t want = (x == 1 && y == 2) ? (4 * src.get(0, 1, 2) + src.get(0, 0, 1) + src.get(0, 2, 1) +
                                                        src.get(0, 0, 3) + src.get(0, 2, 3) + 4) >> 3
                                                     : src.get(0, x, y);
            EXPECT_EQ(dst.get(0, x, y), want) << x << "," << y;
        }
    // Every pattern and both depths against the rule on a larger mosaic.
    for (const auto& [code, bytes, green_first] :
         {std::tuple<const char*, int32_t, bool>{"BA81", 1, false}, {"GBRG", 1, true}, {"GRBG", 1, true},
          {"RG16", 2, false}, {"GB16", 2, true}, {"BA16", 2, true}, {"BG16", 2, false}}) {
        const int32_t w = 11, h = 7;
        test_image s(fcc(code), w, h, bytes);
        s.fill_random(12, bytes == 1 ? 255u : 65535u);
        test_image d(fcc(code), w, h, bytes);
        img_pipe::generic_bayer_inplace_lookup(img_pipe::key_of(d.img), img_pipe::key_of(s.img))(d.img, s.img);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // Greens lie where x + y is even if the pattern starts with green, and where it is
                // odd otherwise. The diagonal neighbours of a green are green too, so no other
                // colour enters the mean.
                const bool green = ((x + y) % 2 == 0) == green_first;
                // The right margin is one column wider than the left: at a width of 11, columns 1
                // to 8 are smoothed. Column 9 is copied although it has both its diagonal
                // neighbours.
                const bool smoothed = green && y >= 1 && y <= h - 2 && x >= 1 && x <= w - 3;
                const uint32_t want = smoothed ? (4 * s.get(0, x, y) + s.get(0, x - 1, y - 1) + s.get(0, x + 1, y - 1) +
                                                  s.get(0, x - 1, y + 1) + s.get(0, x + 1, y + 1) + 4) >> 3
                                               : s.get(0, x, y);
                ASSERT_EQ(d.get(0, x, y), want) << code << " " << x << "," << y;
            }
        EXPECT_TRUE(d.padding_intact());
    }
    // With a width of 3 the range from 1 to w - 3 is empty, so there is no column to smooth.
    // Images of different heights and formats without a mosaic are refused as well.
    EXPECT_EQ(img_pipe::generic_bayer_inplace_lookup({fcc("RGGB"), 3, 4, 12}, {fcc("RGGB"), 3, 4, 12}), nullptr);
    EXPECT_EQ(img_pipe::generic_bayer_inplace_lookup({fcc("RGGB"), 8, 8, 64}, {fcc("RGGB"), 8, 4, 32}), nullptr);
    EXPECT_EQ(img_pipe::generic_bayer_inplace_lookup({fcc("Y800"), 8, 8, 64}, {fcc("Y800"), 8, 8, 64}), nullptr);
}

} // namespace
