// The SSE in-place adjustments (white balance, brightness/contrast,
// saturation/hue) and the float-to-8-bit conversion of both vector sets,
// against oracles from their formulas (and the portable kernels where the
// formulas agree), on guarded images with canaries in the row padding: odd
// widths and overlapping final blocks, products past 32767, padded chroma
// planes, golden values, NaN and negative inputs, and the getters' widths.
#include "img_pipe/simd_adjust_kernels.h"

#include "img_pipe/colour_adjust.h"
#include "img_pipe/generic_adjust_kernels.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {
namespace simd_adjust_kernels_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;
namespace kg = img_pipe::kernels_generic;

// Builds the key by which the getters look up a kernel. The height has a default because these
// tests vary only the format and the width.
img_pipe::image_key key(const char* f, int w, int h = 4)
{
    return {fcc(f), w, h, 0};
}


// 16 samples of 8 bits fill one SSE register exactly; the other widths leave a remainder, from a
// single sample (17, 33) to one short of a full block (31, 47).
const int widths[] = {16, 17, 18, 23, 31, 33, 47, 100};

// ---- White balance ----------------------------------------------------------------

TEST(simd_adjust, white_balance_equals_the_portable_kernel)
{
    // Running the kernel on a CPU without these instructions would end the whole test program, so
    // the check comes before any kernel call.
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Gain 4 quantizes to 255 (x 3.984375), a negative gain to 0, NaN to 0.
    const float gain_sets[][4] = {{1.5f, 0.8f, 4.0f, 1.1f}, {-1.0f, 2.0f, 1.0f, 0.5f},
                                  {std::numeric_limits<float>::quiet_NaN(), 1.0f, 3.0f, 1.0f}};
    for (const char* f : {"BA81", "GBRG", "GRBG", "RGGB", "BA16", "GB16", "BG16", "RG16"})
        for (int w : widths)
            for (const auto& gains : gain_sets) {
                // Five bytes of padding follow each row. They are part of the snapshot, so a write
                // beyond the row's last sample shows up as a difference.
                image mine = make_image(f, w, 3, 5);
                fill_random(mine, static_cast<uint32_t>(w));
                // The copy is taken before either kernel runs, because both work in place and need
                // the same input.
                image theirs = clone(mine, f, 5);
                img_pipe::op_params p;
                p.wb_enable = 1;
                std::memcpy(p.wb_gains, gains, sizeof p.wb_gains);
                const img_pipe::image_op op = ks::get_whitebalance_kernel(key(f, w));
                ASSERT_NE(op, nullptr) << f << " " << w;
                // The portable counterpart is picked by the last two characters of the format:
                // \"16\" means two bytes a sample, anything else one.
                op(mine.desc, &p);
                (std::string(f).substr(2) == "16" ? kg::whitebalance_bayer16 : kg::whitebalance_bayer8)(theirs.desc,
                                                                                                        &p);
                ASSERT_EQ(snapshot(mine), snapshot(theirs)) << f << " width " << w;
            }
}

TEST(simd_adjust, white_balance_goldens_and_neutral_cases)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // RGGB, red gain 4: q = 255, so 64 -> 255 and 255 -> min(1016, 255); the
    // 8-bit product 255 * 255 = 65025 must not turn negative.
    image img = make_image("RGGB", 17, 2, 0);
    std::memset(img.planes[0]->data(), 255, img.planes[0]->size());
    img.desc.planes[0].data[0] = 64;
    img.desc.planes[0].data[1] = 64; // green: gain 1
    // Columns alternate red and green from column 0, so the even column 16 is red. It is also the
    // one sample beyond the first 16, which puts the remainder handling under test with a known
    // value.
    img.desc.planes[0].data[16] = 40; // last column of row 0 is red again (odd width)
    img_pipe::op_params p;
    p.wb_enable = 1;
    p.wb_gains[0] = 4.0f;
    // Gain 1 applies to the green samples that share a row with red. 0.5 quantizes to 32, so 64 *
    // 32 / 64 = 32.
    p.wb_gains[1] = 0.5f;
    ks::whitebalance_bayer8(img.desc, &p);
    const uint8_t* row = img.desc.planes[0].data;
    EXPECT_EQ(row[0], 255);
    EXPECT_EQ(row[1], 32);
    EXPECT_EQ(row[2], 255);
    // The exact quotient is 127.5, so this pins truncation rather than rounding; likewise 159.375
    // becomes 159 in the next check.
    EXPECT_EQ(row[15], 127); // green beside red: 255 * 32 / 64
    EXPECT_EQ(row[16], 159); // red: 40 * 255 / 64
    // Unity gains or a disabled step leave the image untouched.
    for (int variant = 0; variant < 2; ++variant) {
        image same = make_image("BG16", 20, 2, 3);
        fill_random(same, 3);
        const auto before = snapshot(same);
        img_pipe::op_params q;
        // Variant 0 enables the step but leaves the default gains, variant 1 sets a real gain but
        // disables the step. Each therefore tests one reason for doing nothing.
        q.wb_enable = variant == 0 ? 1 : 0;
        if (variant == 1)
            q.wb_gains[0] = 2.0f;
        ks::whitebalance_bayer16(same.desc, &q);
        EXPECT_EQ(snapshot(same), before) << variant;
    }
}

// ---- Brightness and contrast -------------------------------------------------------

TEST(simd_adjust, brightness_contrast_equals_the_portable_kernel)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // The pairs are brightness and contrast. They include a negative contrast, a zero contrast
    // that flattens the image, and a contrast of 5 combined with the lowest brightness.
    const float settings[][2] = {{0.0f, 1.0f}, {0.2f, 2.0f}, {-0.3f, -1.5f}, {1.0f, 2.0f}, {0.5f, 0.0f}, {-1.0f, 5.0f}};
    for (const char* f : {"Y800", "YU8p", "Y16 ", "YUGp"})
        for (int w : widths)
            for (const auto& s : settings) {
                image mine = make_image(f, w, 3, 4);
                fill_random(mine, static_cast<uint32_t>(w * 3));
                image theirs = clone(mine, f, 4);
                img_pipe::op_params p;
                p.brightness = s[0];
                p.contrast = s[1];
                const img_pipe::image_op op = ks::get_brightness_contrast_kernel(key(f, w));
                ASSERT_NE(op, nullptr);
                op(mine.desc, &p);
                // The planar formats have chroma planes too. The snapshots cover those planes, so
                // both kernels must also agree on what happens to them.
                const bool sixteen = std::string(f) == "Y16 " || std::string(f) == "YUGp";
                (sixteen ? kg::brightness_contrast_16 : kg::brightness_contrast_8)(theirs.desc, &p);
                ASSERT_EQ(snapshot(mine), snapshot(theirs)) << f << " " << w << " " << s[0] << "/" << s[1];
            }
}

TEST(simd_adjust, brightness_contrast_goldens)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    struct golden {
        float brightness, contrast;
        uint8_t in, out;
    };
    // Contrast 1: gain 2, offset -0.5. Contrast 2 with brightness 1: gain 3,
    // offset 0, and 3 * 200 = 600 goes through a product of 38400 (past
    // 32767) that must saturate to 255, not wrap to black.
    const golden cases[] = {{0.0f, 1.0f, 128, 128}, {0.0f, 1.0f, 200, 255}, {0.0f, 1.0f, 50, 0},
                            {1.0f, 2.0f, 200, 255}, {1.0f, 2.0f, 80, 240},  {0.0f, 2.0f, 255, 255}};
    // With gain 2 and an offset of minus half of full scale, 128 gives about 256 - 128 = 128, 200
    // gives about 272 and saturates to 255, and 50 falls below zero and gives 0.
    for (const golden& g : cases) {
        image img = make_image("Y800", 16, 1, 0);
        std::memset(img.planes[0]->data(), g.in, img.planes[0]->size());
        img_pipe::op_params p;
        p.brightness = g.brightness;
        p.contrast = g.contrast;
        ks::brightness_contrast_8(img.desc, &p);
        // Every column holds the same input, so checking all 16 shows that no position within the
        // vector is treated differently.
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(img.desc.planes[0].data[x], g.out) << g.brightness << "/" << g.contrast << " " << int{g.in};
    }
}

// ---- Saturation and hue ---------------------------------------------------------------

// Expected chroma planes from the portable kernel's formulas: the sum of
// both products divided truncating toward zero.
std::vector<std::vector<uint8_t>> rotated(const image& img, float saturation, float hue)
{
    // Starting from a full copy keeps the padding and plane 0 as they were; only chroma samples
    // are overwritten below, so any other change by the kernel fails the comparison.
    auto out = snapshot(img);
    const bool sixteen = img.desc.fourcc == fcc("YUGp");
    // NaN needs its own branch because std::clamp would pass it through, and converting it to int
    // is undefined. The upper limit stays just under 4 so that the 8-bit factor, 3.99999 * 32,
    // truncates to 127 and still fits a signed byte.
    const float s = std::isnan(saturation) ? 1.0f : std::clamp(saturation, 0.0f, 3.99999f);
    const img_pipe::chroma_rotation rot = img_pipe::hue_saturation_rotation(s, hue);
    const float unit = sixteen ? 64.0f : 32.0f;
    // The casts drop the fraction toward zero, so a factor of -0.99 becomes -31 in 32nds, not -32.
    int a = static_cast<int>(rot.a * unit), b = static_cast<int>(rot.b * unit);
    if (!sixteen) {
        a = std::clamp(a, -128, 127);
        b = std::clamp(b, -128, 127);
    }
    const int c = static_cast<int>(rot.c * (sixteen ? 65536.0f : 256.0f));
    const int max = sixteen ? 65535 : 255;
    for (int64_t y = 0; y < img.desc.height; ++y)
        for (int64_t x = 0; x < img.desc.width; ++x) {
            // Finds a sample in the copy through the offset of the plane's data within its own
            // buffer, since the descriptor still points into the original image. Pitch counts
            // bytes, while x counts samples of one or two bytes.
            auto at = [&](int plane) {
                const std::ptrdiff_t off =
                    img.desc.planes[plane].data - img.planes[static_cast<std::size_t>(plane)]->data();
                return out[static_cast<std::size_t>(plane)].data() + off + y * img.desc.planes[plane].pitch +
                       (sixteen ? 2 : 1) * x;
            };
            uint8_t* pu = at(1);
            uint8_t* pv = at(2);
            const int u = sixteen ? pu[0] | pu[1] << 8 : pu[0];
            // Both inputs are read before either output is stored, because each new value depends
            // on the old u and the old v.
            const int v = sixteen ? pv[0] | pv[1] << 8 : pv[0];
            int nu, nv;
            if (sixteen) {
                nu = c + static_cast<int>((int64_t{a} * u + int64_t{b} * v) / 64);
                nv = c + static_cast<int>((int64_t{b} * u + int64_t{a} * v) / 64);
            } else {
                // The products are added before the division. With a = b = 16 and u = v = 1 the
                // sum 32 / 32 gives 1, whereas dividing each product first would give 0. A
                // negative sum of -33 gives -1, where an arithmetic shift would give -2.
                nu = c + (u * a + v * b) / 32;
                nv = c + (v * a + u * b) / 32;
            }
            // Clamping has to precede the byte casts, which would otherwise wrap an overshoot such
            // as 256 to 0.
            nu = std::clamp(nu, 0, max);
            nv = std::clamp(nv, 0, max);
            pu[0] = static_cast<uint8_t>(nu);
            pv[0] = static_cast<uint8_t>(nv);
            if (sixteen) {
                pu[1] = static_cast<uint8_t>(nu >> 8);
                pv[1] = static_cast<uint8_t>(nv >> 8);
            }
        }
    return out;
}

TEST(simd_adjust, saturation_hue_equals_its_formula)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Factor signs both >= 0, both <= 0 and mixed (hue -0.3, 0.7, -0.25), at
    // small and at the largest factors.
    const float settings[][2] = {{0.0f, 0.0f},  {1.0f, 1.0f},  {2.5f, 0.3f}, {0.7f, -0.6f},  {9.0f, 0.1f},
                                 {1.0f, 0.5f},  {1.5f, -0.3f}, {2.0f, 0.7f}, {9.0f, -0.25f}, {9.0f, 0.75f},
                                 {9.0f, -0.75f}};
    for (const char* f : {"YU8p", "YUGp"})
        for (int w : widths)
            for (int pad : {0, 6})
                for (const auto& s : settings) {
                    // Without padding the rows touch, so a write past a row's end would damage the
                    // next row; with padding it would hit the canaries instead.
                    image img = make_image(f, w, 3, pad);
                    fill_random(img, static_cast<uint32_t>(w + pad));
                    // The expected planes must be computed before the kernel runs, because it
                    // overwrites the samples they derive from.
                    const auto want = rotated(img, s[0], s[1]);
                    img_pipe::op_params p;
                    p.saturation = s[0];
                    p.hue = s[1];
                    const img_pipe::image_op op = ks::get_saturation_hue_kernel(key(f, w));
                    ASSERT_NE(op, nullptr);
                    op(img.desc, &p);
                    ASSERT_EQ(snapshot(img), want) << f << " " << w << " pad " << pad << " " << s[0] << "/" << s[1];
                }
}

TEST(simd_adjust, saturation_zero_gives_mid_chroma)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    image img = make_image("YU8p", 21, 2, 0);
    fill_random(img, 1);
    img_pipe::op_params p;
    p.saturation = 0.0f;
    ks::saturation_hue_yu8p(img.desc, &p);
    // A single index can cover both rows because there is no padding: 21 bytes a row, 42 a plane.
    // With both factors zero, only the constant term remains.
    for (int plane = 1; plane <= 2; ++plane)
        for (int i = 0; i < 21 * 2; ++i)
            ASSERT_EQ(img.desc.planes[plane].data[i], 128);
}

TEST(simd_adjust, padded_chroma_planes_are_rotated_row_by_row)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // Plane 0 without padding, the chroma planes with: a single run over each
    // chroma plane would change its padding and never reach its last rows.
    image img = make_image("YUGp", 24, 5, 0);
    fill_random(img, 9);
    for (int plane = 1; plane <= 2; ++plane) {
        // 24 samples of two bytes make 48 bytes a row, and 16 bytes of padding make a pitch of 64.
        // The last row gets no padding, so the buffer ends right after its final sample. One run
        // of 5 * 48 = 240 bytes would stop at the end of row 3 and miss row 4, which starts at
        // byte 256.
        auto big = std::make_unique<guarded_buffer>(static_cast<std::size_t>((48 + 16) * 5 - 16), canary);
        for (int y = 0; y < 5; ++y)
            std::memcpy(big->data() + y * 64, img.desc.planes[plane].data + y * 48, 48);
        // The descriptor is switched only after the rows have been copied out of the old plane.
        // The address stays valid through the move below, which transfers ownership of the buffer
        // and releases the old one.
        img.desc.planes[plane] = {big->data(), 64};
        img.planes[static_cast<std::size_t>(plane)] = std::move(big);
    }
    const auto want = rotated(img, 2.0f, 0.25f);
    img_pipe::op_params p;
    p.saturation = 2.0f;
    p.hue = 0.25f;
    ks::saturation_hue_yugp(img.desc, &p);
    EXPECT_EQ(snapshot(img), want);
}

// ---- Float to 8 bits ----------------------------------------------------------------------

int pwl_expected(float v, float k)
{
    const float x = v * k;
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // ends up as 0.
    if (!(x > 0.0f))
        return 0;
    // Limiting to 255 first keeps the later byte cast from wrapping. In the default rounding mode
    // nearbyint sends ties to the even neighbour, so 127.5 becomes 128.
    return static_cast<int>(std::nearbyint(std::min(x, 255.0f)));
}

// Describes one vector version of the conversion, so that a single loop can test both. The avx2
// flag selects the CPU check, and min_width is the narrowest image the kernel takes; narrower ones
// are left out of the comparison.
struct pwl_case {
    const char* name;
    img_pipe::params_op kernel;
    bool avx2;
    int min_width;
};

TEST(simd_adjust, float_to_8bit_equals_its_formula)
{
    const pwl_case kernels[] = {{"sse", ks::pwl_float_to_8bit, false, 16}, {"avx2", ka::pwl_float_to_8bit, true, 32}};
    const char* pairs[][2] = {{"RGf0", "RGGB"}, {"GBf0", "GBRG"}, {"BGf0", "BA81"},
                              {"BAf0", "GRBG"}, {"MONf", "Y800"}, {"RAWf", "RAW1"}};
    for (const pwl_case& k : kernels) {
        // An unsupported version is passed over rather than skipping the test, so the SSE kernel
        // is still checked on a CPU without AVX2.
        if (k.avx2 ? !has_avx2() : !has_sse())
            continue;
        for (const auto& pr : pairs)
            for (int w : {16, 17, 31, 32, 33, 45, 100})
                for (float g : {0.0f, 6.0f, -3.5f}) {
                    if (w < k.min_width)
                        continue;
                    const int h = 3;
                    std::vector<float> values(static_cast<std::size_t>(w * h));
                    // Spreads the samples from -0.1 to 1.099, so both ends of the output range are
                    // exceeded. As 7919 and 1200 share no factor, the largest image, 300 samples,
                    // has no repeats before the special values go in.
                    for (std::size_t i = 0; i < values.size(); ++i)
                        values[i] = static_cast<float>((i * 7919) % 1200) / 1000.0f - 0.1f;
                    values[0] = std::numeric_limits<float>::quiet_NaN();
                    values[1] = -0.5f;
                    values[2] = 0.5f;
                    values[3] = 0.998f;
                    // The float image is built as an 8-bit one four times as wide, which gives
                    // rows of the right byte length; its format and width are corrected once the
                    // samples are in.
                    image src = make_image("Y800", 4 * w, h, 8); // 4 bytes a float sample
                    // Rows are copied one at a time because the image has 8 bytes of padding after
                    // each row and the value array has none.
                    for (int y = 0; y < h; ++y)
                        std::memcpy(src.desc.planes[0].data + y * src.desc.planes[0].pitch, &values[std::size_t(y * w)],
                                    static_cast<std::size_t>(4 * w));
                    src.desc.fourcc = fcc(pr[0]);
                    // From here the width counts float samples, as the kernel expects, while the
                    // pitch still counts bytes.
                    src.desc.width = w;
                    image dst = make_image(pr[1], w, h, 3);
                    // Taken before the conversion, so the three padding bytes of each row keep
                    // their canary values in the expectation.
                    auto want = snapshot(dst);
                    // The factor comes from the library itself, so this comparison checks only the
                    // conversion. The fixed values for level 0 below also tie the factor down: 0.5
                    // must give 127.5 before rounding, hence 255.
                    const float factor = img_pipe::pwl_output_factor(g);
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            want[0][static_cast<std::size_t>(y * (w + 3) + x)] =
                                static_cast<uint8_t>(pwl_expected(values[std::size_t(y * w + x)], factor));
                    img_pipe::transform_params p;
                    p.pwl_level = g;
                    k.kernel(dst.desc, src.desc, &p);
                    ASSERT_EQ(snapshot(dst), want) << k.name << " " << pr[0] << " " << w << " g " << g;
                    if (g == 0.0f) {
                        EXPECT_EQ(dst.desc.planes[0].data[0], 0);   // NaN
                        EXPECT_EQ(dst.desc.planes[0].data[1], 0);   // negative
                        EXPECT_EQ(dst.desc.planes[0].data[2], 128); // 127.5, ties to even
                        // 0.998 * 255 is 254.49, which rounds down.
                        EXPECT_EQ(dst.desc.planes[0].data[3], 254);
                    }
                }
    }
}

// Only function pointers are looked up here and no kernel runs, so no CPU check is needed.
TEST(simd_adjust, getters_and_declined_widths)
{
    // The output key comes first, the input key second. The SSE version starts at width 16, the
    // AVX2 version at 32.
    EXPECT_EQ(ks::get_pwl_to_8bit_kernel(key("RGGB", 15), key("RGf0", 15)), nullptr);
    EXPECT_NE(ks::get_pwl_to_8bit_kernel(key("RGGB", 16), key("RGf0", 16)), nullptr);
    // The Bayer order must be the same on both sides, and in the next check the widths must agree;
    // the conversion neither reorders nor resizes.
    EXPECT_EQ(ks::get_pwl_to_8bit_kernel(key("BA81", 16), key("RGf0", 16)), nullptr);
    EXPECT_EQ(ks::get_pwl_to_8bit_kernel(key("RGGB", 16), key("RGf0", 18)), nullptr);
    EXPECT_EQ(ka::get_pwl_to_8bit_kernel(key("Y800", 31), key("MONf", 31)), nullptr);
    EXPECT_NE(ka::get_pwl_to_8bit_kernel(key("Y800", 32), key("MONf", 32)), nullptr);
    for (const char* f : {"BA81", "RG16", "Y800", "YUGp"}) {
        // White balance serves Bayer formats, brightness and contrast the luma and planar ones,
        // and the chroma rotation, of these four, just the planar one. At width 15 each getter
        // must decline whatever the format.
        const bool wb = std::string(f) == "BA81" || std::string(f) == "RG16";
        const bool bc = !wb;
        const bool sh = std::string(f) == "YUGp";
        EXPECT_EQ(ks::get_whitebalance_kernel(key(f, 16)) != nullptr, wb) << f;
        EXPECT_EQ(ks::get_brightness_contrast_kernel(key(f, 16)) != nullptr, bc) << f;
        EXPECT_EQ(ks::get_saturation_hue_kernel(key(f, 16)) != nullptr, sh) << f;
        EXPECT_EQ(ks::get_whitebalance_kernel(key(f, 15)), nullptr) << f;
        EXPECT_EQ(ks::get_brightness_contrast_kernel(key(f, 15)), nullptr) << f;
        EXPECT_EQ(ks::get_saturation_hue_kernel(key(f, 15)), nullptr) << f;
    }
    EXPECT_EQ(ks::get_whitebalance_kernel(key("BGf0", 64)), nullptr); // float Bayer: the portable level
    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set(), avx2 = img_pipe::avx2_kernel_set();
    EXPECT_EQ(sse.get_whitebalance_op, &ks::get_whitebalance_kernel);
    EXPECT_EQ(sse.get_pwl_to_8bit_op, &ks::get_pwl_to_8bit_kernel);
    // The AVX2 set leaves this entry null and supplies its own conversion to 8 bits, so code using
    // a set has to expect null entries.
    EXPECT_EQ(avx2.get_whitebalance_op, nullptr);
    EXPECT_EQ(avx2.get_pwl_to_8bit_op, &ka::get_pwl_to_8bit_kernel);
}

TEST(simd_adjust, kernels_leave_inadmissible_images_alone)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    // The settings are far from neutral on purpose: a kernel that wrongly went ahead would visibly
    // change the image instead of passing by luck.
    img_pipe::op_params p;
    p.wb_enable = 1;
    p.wb_gains[0] = 2.0f;
    p.brightness = 0.5f;
    p.saturation = 2.0f;
    struct bad {
        const char* f;
        int w;
        img_pipe::image_op op;
    };
    // Each kernel gets two unsuitable images: one of the right format but a sample too narrow, and
    // one wide enough but with 16-bit samples for an 8-bit kernel. Called directly, without a
    // getter to turn them away, the kernels must do that check themselves and return without
    // writing.
    const bad cases[] = {{"RGGB", 15, ks::whitebalance_bayer8},   {"RG16", 32, ks::whitebalance_bayer8},
                         {"Y800", 15, ks::brightness_contrast_8}, {"Y16 ", 32, ks::brightness_contrast_8},
                         {"YU8p", 15, ks::saturation_hue_yu8p},   {"YUGp", 32, ks::saturation_hue_yu8p}};
    for (const bad& b : cases) {
        image img = make_image(b.f, b.w, 2, 0);
        fill_random(img, 2);
        const auto before = snapshot(img);
        b.op(img.desc, &p);
        EXPECT_EQ(snapshot(img), before) << b.f << " " << b.w;
    }
}

} // namespace simd_adjust_kernels_test
} // namespace
