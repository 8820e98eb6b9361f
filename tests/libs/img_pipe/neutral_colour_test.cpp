// Neutral settings leave colours alone: a flat mosaic (every site of a
// colour holding the same sample) through the whole pipeline with default
// parameters comes back as the colour it holds, in every Bayer order,
// source depth and output depth, with every kernel set this processor runs.
// The demosaic of a flat mosaic is exact in every route, so any difference
// is a colour transform that should not have run or does not invert.
#include "fourcc_text.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using img_pipe_test::fcc;

struct rgb {
    uint32_t r, g, b;
};

// Colours as 16-bit samples; a source of fewer bits holds their top bits.
struct colour_case {
    const char* name;
    rgb value;
};

constexpr colour_case colours[] = {
    {"grey 40000", {40000, 40000, 40000}},
    {"grey 4095", {4095, 4095, 4095}},
    {"magenta", {65535, 0, 65535}},
    {"green", {0, 65535, 0}},
    {"mixed", {12345, 54321, 777}},
    {"white", {65535, 65535, 65535}},
    {"black", {0, 0, 0}},
};

// The four orders of one depth, named by their first two rows: BG/GR,
// GB/RG, GR/BG, RG/GB.
struct depth_case {
    int bits;
    const char* orders[4];
};

constexpr depth_case depths[] = {
    {8, {"BA81", "GBRG", "GRBG", "RGGB"}},
    {10, {"BG10", "GB10", "BA10", "RG10"}},
    {12, {"BG12", "GB12", "BA12", "RG12"}},
    {16, {"BG16", "GB16", "BA16", "RG16"}},
};

// Colour index (0 red, 1 green, 2 blue) at (x, y) of each order.
int colour_at(int order, int32_t x, int32_t y)
{
    constexpr int sites[4][2][2] = {
        {{2, 1}, {1, 0}}, // B G / G R
        {{1, 2}, {0, 1}}, // G B / R G
        {{1, 0}, {2, 1}}, // G R / B G
        {{0, 1}, {1, 2}}, // R G / G B
    };
    return sites[order][y & 1][x & 1];
}

uint32_t channel(const rgb& c, int i)
{
    return i == 0 ? c.r : i == 1 ? c.g : c.b;
}

struct settings_case {
    const char* name;
    void (*apply)(img_pipe::transform_pipe_params&);
};

// Settings that ask for no change of colour: the defaults, white balance on
// with unit gains, and the 8-bit routes made to take the colour-matrix
// demosaic.
constexpr settings_case neutral_settings[] = {
    {"defaults", [](img_pipe::transform_pipe_params&) {}},
    {"unit white balance", [](img_pipe::transform_pipe_params& p) { p.wb_enable = 1; }},
    {"colour path forced", [](img_pipe::transform_pipe_params& p) { p.force_color_path = 1; }},
};

// The kernel sets this processor runs, by level mask.
std::vector<uint32_t> runnable_levels()
{
    std::vector<uint32_t> levels;
    const uint32_t cpu = static_cast<uint32_t>(img_pipe::cpu_feature_mask());
    for (uint32_t mask : {0x1u, 0xFu, 0x7Fu})
        if ((mask & ~cpu) == 0)
            levels.push_back(mask);
    return levels;
}

std::string pixel_text(const std::vector<uint32_t>& v)
{
    std::ostringstream s;
    s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
    return s.str();
}

// A w x h flat mosaic of colour (16-bit values; a source of fewer bits
// holds their top bits) in the order and depth given.
std::vector<uint8_t> flat_mosaic(const depth_case& depth, int order, const rgb& colour, int32_t w, int32_t h)
{
    const int sample_bytes = depth.bits == 8 ? 1 : 2;
    std::vector<uint8_t> bytes(static_cast<std::size_t>(w) * h * sample_bytes);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = channel(colour, colour_at(order, x, y)) >> (16 - depth.bits);
            uint8_t* p = bytes.data() + (static_cast<std::size_t>(y) * w + x) * sample_bytes;
            p[0] = static_cast<uint8_t>(v);
            if (sample_bytes == 2)
                p[1] = static_cast<uint8_t>(v >> 8);
        }
    return bytes;
}

struct output_case {
    const char* name;
    int bytes; // a pixel
    bool wide() const { return bytes == 8; }
};

constexpr output_case outputs[] = {{"RGB6", 8}, {"BGR4", 4}, {"BGR3", 3}};

// The (r, g, b) of every pixel of a BGR3, BGR4 or RGB6 image.
std::vector<std::vector<uint32_t>> pixels_of(const std::vector<uint8_t>& bytes, const output_case& out)
{
    std::vector<std::vector<uint32_t>> pixels(bytes.size() / static_cast<std::size_t>(out.bytes));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const uint8_t* p = bytes.data() + i * static_cast<std::size_t>(out.bytes);
        pixels[i].resize(3);
        for (int c = 0; c < 3; ++c) {
            const int at = 2 - c; // stored blue, green, red
            pixels[i][static_cast<std::size_t>(c)] =
                out.wide() ? uint32_t{p[2 * at]} | uint32_t{p[2 * at + 1]} << 8 : p[at];
        }
    }
    return pixels;
}

// src (fourcc) of w x h through the pipeline into out with params.
std::vector<uint8_t> run_pipeline(const std::vector<uint8_t>& src_bytes, uint32_t src_fourcc, const output_case& out,
                                  int32_t w, int32_t h, const img_pipe::transform_pipe_params& params,
                                  const std::string& what)
{
    std::vector<uint8_t> dst_bytes(static_cast<std::size_t>(w) * h * out.bytes, 0xA5);
    std::vector<uint8_t> src_copy = src_bytes;
    const img::img_descriptor src =
        img::make_img_descriptor(src_fourcc, w, h, static_cast<int32_t>(src_copy.size()), src_copy.data());
    const img::img_descriptor dst =
        img::make_img_descriptor(fcc(out.name), w, h, static_cast<int32_t>(dst_bytes.size()), dst_bytes.data());
    img_pipe::transform_state_create_params create;
    create.use_max_concurrency = 1;
    create.max_concurrency = 2;
    auto state = img_pipe::create_transform_state(create);
    img_pipe::transform_result result;
    EXPECT_TRUE(img_pipe::transform_pipe(*state, dst, src, params, result)) << what;
    return dst_bytes;
}

// The colour as an output holds it: the source's samples widened by their
// bits (a 16-bit output) or their top 8 bits.
std::vector<uint32_t> as_output(const rgb& colour, int bits, const output_case& out)
{
    std::vector<uint32_t> expected(3);
    for (int i = 0; i < 3; ++i) {
        const uint32_t sample = channel(colour, i) >> (16 - bits);
        expected[static_cast<std::size_t>(i)] = out.wide() ? sample << (16 - bits) : sample >> (bits - 8);
    }
    return expected;
}

img_pipe::transform_pipe_params params_for(uint32_t level)
{
    img_pipe::transform_pipe_params params;
    params.copy_if_no_plan = 0;
    params.cpu_level_mask = level;
    return params;
}

// Pixels further than tolerance from expected in any channel, and the first.
struct mismatch {
    int count = 0;
    std::string first;
};

mismatch compare(const std::vector<std::vector<uint32_t>>& got, const std::vector<uint32_t>& expected,
                 uint32_t tolerance, int32_t w)
{
    mismatch m;
    for (std::size_t i = 0; i < got.size(); ++i) {
        bool off = false;
        for (std::size_t c = 0; c < 3; ++c)
            off = off || (got[i][c] > expected[c] ? got[i][c] - expected[c] : expected[c] - got[i][c]) > tolerance;
        if (off && m.count++ == 0)
            m.first = "pixel (" + std::to_string(static_cast<int32_t>(i) % w) + ", " +
                      std::to_string(static_cast<int32_t>(i) / w) + ") " + pixel_text(got[i]);
    }
    return m;
}

TEST(neutral_colour, flat_mosaics_come_back_unchanged_in_every_order_depth_and_set)
{
    constexpr int32_t w = 134; // vector blocks and a tail
    constexpr int32_t h = 10;
    for (uint32_t level : runnable_levels())
        for (const depth_case& depth : depths)
            for (int order = 0; order < 4; ++order)
                for (const output_case& out : outputs) {
                    if (depth.bits == 8 && out.wide())
                        continue; // no such route
                    for (const colour_case& colour : colours)
                        for (const settings_case& settings : neutral_settings) {
                            img_pipe::transform_pipe_params params = params_for(level);
                            settings.apply(params);
                            const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                                     depth.orders[order] + " -> " + out.name + ", " + colour.name +
                                                     ", " + settings.name;
                            const std::vector<uint8_t> dst =
                                run_pipeline(flat_mosaic(depth, order, colour.value, w, h), fcc(depth.orders[order]),
                                             out, w, h, params, what);
                            const std::vector<uint32_t> expected = as_output(colour.value, depth.bits, out);
                            const mismatch m = compare(pixels_of(dst, out), expected, 0, w);
                            EXPECT_EQ(m.count, 0) << what << ": expected " << pixel_text(expected) << ", first "
                                                  << m.first;
                        }
                }
}

// The route through the internal planar YUV (taken for gamma and for
// sharpening) ends in RGB here: its YUV is made with the exact inverse of
// the equation that converts it back, so with settings that change next to
// nothing the colours come back within one step of the output, in every
// order, depth and set. The gammas are those whose tables are the identity
// (a gamma of 1.0001 moves a 16-bit level by up to 2.4 steps, which is the
// gamma's doing, not the route's: 8-bit outputs only). Pure blue and
// saturated 8-bit reds lie outside the chroma range of that YUV and are
// clipped (not tested here).
struct near_identity_case {
    const char* name;
    void (*apply)(img_pipe::transform_pipe_params&);
    bool eight_bit_only;
};

constexpr near_identity_case near_identity_settings[] = {
    {"gamma 1.00001", [](img_pipe::transform_pipe_params& p) { p.gamma = 1.00001f; }, false},
    {"gamma 0.99999, unit white balance",
     [](img_pipe::transform_pipe_params& p) {
         p.gamma = 0.99999f;
         p.wb_enable = 1;
     },
     false},
    {"gamma 1.0001", [](img_pipe::transform_pipe_params& p) { p.gamma = 1.0001f; }, true},
    // Sharpening and denoising leave a flat image flat; they take the
    // route's other form (whole-image passes).
    {"sharpness 3", [](img_pipe::transform_pipe_params& p) { p.sharpness = 3; }, false},
    {"denoise 2, gamma 1.00001",
     [](img_pipe::transform_pipe_params& p) {
         p.denoise = 2;
         p.gamma = 1.00001f;
     },
     false},
};

constexpr colour_case yuv_route_colours[] = {
    {"grey 40000", {40000, 40000, 40000}},
    {"grey 4095", {4095, 4095, 4095}},
    {"magenta", {65535, 0, 65535}},
    {"green", {0, 65535, 0}},
    {"mixed", {12345, 54321, 777}},
    {"skin", {52000, 36000, 28000}},
    {"dark teal", {1000, 9000, 8000}},
    {"white", {65535, 65535, 65535}},
    {"black", {0, 0, 0}},
};

TEST(yuv_route_colour, flat_mosaics_come_back_within_one_step_through_a_near_identity_gamma)
{
    constexpr int32_t w = 134;
    constexpr int32_t h = 10;
    for (uint32_t level : runnable_levels())
        for (const depth_case& depth : depths)
            for (int order = 0; order < 4; ++order)
                for (const output_case& out : outputs) {
                    if (depth.bits == 8 && out.wide())
                        continue;
                    for (const colour_case& colour : yuv_route_colours)
                        for (const near_identity_case& settings : near_identity_settings) {
                            if (settings.eight_bit_only && out.wide())
                                continue;
                            img_pipe::transform_pipe_params params = params_for(level);
                            settings.apply(params);
                            const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                                     depth.orders[order] + " -> " + out.name + ", " + colour.name +
                                                     ", " + settings.name;
                            const std::vector<uint8_t> dst =
                                run_pipeline(flat_mosaic(depth, order, colour.value, w, h), fcc(depth.orders[order]),
                                             out, w, h, params, what);
                            const std::vector<uint32_t> expected = as_output(colour.value, depth.bits, out);
                            const mismatch m = compare(pixels_of(dst, out), expected, 1, w);
                            EXPECT_EQ(m.count, 0) << what << ": expected " << pixel_text(expected) << " +-1, first "
                                                  << m.first;
                        }
                }
}

// The same route adjusts an 8-bit Bayer image in place (demosaic, gamma,
// back to the mosaic's sites): every site keeps its sample within a step.
TEST(yuv_route_colour, a_bayer_image_adjusted_in_place_keeps_its_samples_through_a_near_identity_gamma)
{
    constexpr int32_t w = 134;
    constexpr int32_t h = 10;
    for (uint32_t level : runnable_levels())
        for (int order = 0; order < 4; ++order)
            for (const colour_case& colour : yuv_route_colours) {
                std::vector<uint8_t> bytes = flat_mosaic(depths[0], order, colour.value, w, h);
                const std::vector<uint8_t> before = bytes;
                const img::img_descriptor img = img::make_img_descriptor(
                    fcc(depths[0].orders[order]), w, h, static_cast<int32_t>(bytes.size()), bytes.data());
                auto state = img_pipe::create_transform_state({});
                img_pipe::transform_pipe_params params = params_for(level);
                params.gamma = 1.0001f;
                img_pipe::transform_result result;
                const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                         depths[0].orders[order] + " in place, " + colour.name;
                ASSERT_TRUE(img_pipe::transform_pipe(*state, img, params, result)) << what;
                int off = 0;
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    off += std::abs(int{bytes[i]} - int{before[i]}) > 1 ? 1 : 0;
                EXPECT_EQ(off, 0) << what;
            }
}

// Random mosaics (samples in the middle half of the range, so that no
// interpolated colour leaves the range or the YUV's chroma range) through
// the route with a gamma whose table is the identity: every pixel within
// two steps of what neutral settings give, and no bias. The neutral output
// is the interpolated colour rounded once; the route rounds it to its YUV
// and back, which is within one step of the unrounded colour in the worst
// case of 1.385 (16 bits: the luma's half step and 1.77 times the chroma's)
// plus the half step of the reference.
TEST(yuv_route_colour, random_mosaics_keep_their_colours_through_a_near_identity_gamma)
{
    constexpr int32_t w = 134;
    constexpr int32_t h = 12;
    uint32_t seed = 139;
    const auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (uint32_t level : runnable_levels())
        for (const depth_case& depth : {depths[0], depths[3]})
            for (int order = 0; order < 4; ++order) {
                const output_case& out = depth.bits == 8 ? outputs[1] : outputs[0];
                const int sample_bytes = depth.bits == 8 ? 1 : 2;
                const uint32_t quarter = 1u << (depth.bits - 2);
                std::vector<uint8_t> src(static_cast<std::size_t>(w) * h * sample_bytes);
                for (std::size_t i = 0; i < src.size(); i += static_cast<std::size_t>(sample_bytes)) {
                    const uint32_t v = quarter + next() % (2 * quarter);
                    src[i] = static_cast<uint8_t>(v);
                    if (sample_bytes == 2)
                        src[i + 1] = static_cast<uint8_t>(v >> 8);
                }
                const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                         depth.orders[order] + " -> " + out.name;
                // 8-bit neutral settings take the edge-directed demosaic
                // unless told otherwise; the route's is the matrix one.
                img_pipe::transform_pipe_params neutral = params_for(level);
                neutral.force_color_path = 1;
                img_pipe::transform_pipe_params gamma = neutral;
                gamma.gamma = depth.bits == 8 ? 1.0001f : 1.00001f;
                const auto reference =
                    pixels_of(run_pipeline(src, fcc(depth.orders[order]), out, w, h, neutral, what), out);
                const auto got = pixels_of(run_pipeline(src, fcc(depth.orders[order]), out, w, h, gamma, what), out);
                int64_t signed_sum = 0;
                int beyond = 0;
                std::string first;
                for (std::size_t i = 0; i < got.size(); ++i)
                    for (std::size_t c = 0; c < 3; ++c) {
                        const int64_t d = int64_t{got[i][c]} - int64_t{reference[i][c]};
                        signed_sum += d;
                        if ((d > 2 || d < -2) && beyond++ == 0)
                            first = "pixel " + std::to_string(i) + " " + pixel_text(got[i]) + " against " +
                                    pixel_text(reference[i]);
                    }
                EXPECT_EQ(beyond, 0) << what << ": first " << first;
                const double mean = static_cast<double>(signed_sum) / static_cast<double>(3 * got.size());
                EXPECT_LT(std::abs(mean), 0.25) << what;
            }
}

// With its YUV made by the inverse of the way back, a grey has no chroma
// on this route, so a luma gain (contrast) and a chroma gain (saturation)
// keep it grey. (The direct route, with the published table, tints it by
// about 0.14 % of its level in red per unit of gain.)
TEST(yuv_route_colour, contrast_and_saturation_keep_a_grey_grey)
{
    constexpr int32_t w = 64;
    constexpr int32_t h = 8;
    for (uint32_t level : runnable_levels())
        for (const depth_case& depth : {depths[0], depths[3]})
            for (const output_case& out : outputs) {
                if (depth.bits == 8 && out.wide())
                    continue;
                for (const rgb grey : {rgb{40000, 40000, 40000}, rgb{20000, 20000, 20000}}) {
                    img_pipe::transform_pipe_params params = params_for(level);
                    params.gamma = 1.00001f;
                    params.contrast = 60;
                    params.saturation = 1.8f;
                    const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                             depth.orders[0] + " -> " + out.name + ", grey " + std::to_string(grey.r);
                    const auto got = pixels_of(
                        run_pipeline(flat_mosaic(depth, 0, grey, w, h), fcc(depth.orders[0]), out, w, h, params, what),
                        out);
                    int tinted = 0;
                    for (const std::vector<uint32_t>& p : got)
                        tinted += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 1 ? 1 : 0;
                    EXPECT_EQ(tinted, 0) << what << ": " << pixel_text(got[0]);
                }
            }
}

} // namespace
