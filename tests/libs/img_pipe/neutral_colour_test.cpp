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

TEST(neutral_colour, flat_mosaics_come_back_unchanged_in_every_order_depth_and_set)
{
    constexpr int32_t w = 134; // vector blocks and a tail
    constexpr int32_t h = 10;
    for (uint32_t level : runnable_levels())
        for (const depth_case& depth : depths)
            for (int order = 0; order < 4; ++order)
                for (const char* out_name : {"RGB6", "BGR4", "BGR3"}) {
                    if (depth.bits == 8 && std::string(out_name) == "RGB6")
                        continue; // no such route
                    const uint32_t out_fourcc = fcc(out_name);
                    const int out_bytes = out_name[3] == '6' ? 8 : out_name[3] == '4' ? 4 : 3;
                    const bool wide = out_bytes == 8;
                    for (const colour_case& colour : colours)
                        for (const settings_case& settings : neutral_settings) {
                            const uint32_t src_fourcc = fcc(depth.orders[order]);
                            const int sample_bytes = depth.bits == 8 ? 1 : 2;
                            std::vector<uint8_t> src_bytes(static_cast<std::size_t>(w) * h * sample_bytes);
                            for (int32_t y = 0; y < h; ++y)
                                for (int32_t x = 0; x < w; ++x) {
                                    const uint32_t v =
                                        channel(colour.value, colour_at(order, x, y)) >> (16 - depth.bits);
                                    uint8_t* p = src_bytes.data() + (static_cast<std::size_t>(y) * w + x) * sample_bytes;
                                    p[0] = static_cast<uint8_t>(v);
                                    if (sample_bytes == 2)
                                        p[1] = static_cast<uint8_t>(v >> 8);
                                }
                            std::vector<uint8_t> dst_bytes(static_cast<std::size_t>(w) * h * out_bytes, 0xA5);
                            const img::img_descriptor src = img::make_img_descriptor(
                                src_fourcc, w, h, static_cast<int32_t>(src_bytes.size()), src_bytes.data());
                            const img::img_descriptor dst = img::make_img_descriptor(
                                out_fourcc, w, h, static_cast<int32_t>(dst_bytes.size()), dst_bytes.data());

                            img_pipe::transform_state_create_params create;
                            create.use_max_concurrency = 1;
                            create.max_concurrency = 2;
                            auto state = img_pipe::create_transform_state(create);
                            img_pipe::transform_pipe_params params;
                            params.copy_if_no_plan = 0;
                            params.cpu_level_mask = level;
                            settings.apply(params);
                            img_pipe::transform_result result;
                            const std::string what = std::string("set ") + img_pipe::cpu_level_name(level) + " " +
                                                     depth.orders[order] + " -> " + out_name + ", " + colour.name +
                                                     ", " + settings.name;
                            ASSERT_TRUE(img_pipe::transform_pipe(*state, dst, src, params, result)) << what;

                            // The colour as the output holds it: the source's
                            // samples widened by their bits (a 16-bit output)
                            // or their top 8 bits.
                            std::vector<uint32_t> expected(3);
                            for (int i = 0; i < 3; ++i) {
                                const uint32_t sample = channel(colour.value, i) >> (16 - depth.bits);
                                expected[static_cast<std::size_t>(i)] =
                                    wide ? sample << (16 - depth.bits) : sample >> (depth.bits - 8);
                            }
                            int wrong = 0;
                            std::string first;
                            for (int32_t i = 0; i < w * h; ++i) {
                                const uint8_t* p = dst_bytes.data() + static_cast<std::size_t>(i) * out_bytes;
                                std::vector<uint32_t> got(3); // r, g, b
                                for (int c = 0; c < 3; ++c) {
                                    const int at = 2 - c; // stored blue, green, red
                                    got[static_cast<std::size_t>(c)] =
                                        wide ? uint32_t{p[2 * at]} | uint32_t{p[2 * at + 1]} << 8 : p[at];
                                }
                                if (got != expected && wrong++ == 0)
                                    first = "pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) +
                                            ") " + pixel_text(got);
                            }
                            EXPECT_EQ(wrong, 0) << what << ": expected " << pixel_text(expected) << ", first "
                                                << first;
                        }
                }
}

} // namespace
