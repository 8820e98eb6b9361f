// What every conversion promises its caller, over every planned format pair,
// odd and even sizes, every setting and every kernel set this processor
// runs: a true answer means every byte of the destination's image was
// written, and the source's bytes are the same afterwards as before.
// Polarization mosaics make products of half their size (one pixel a 2x2
// cell) and raw copies of their own size; the table gives each route the
// destination size it makes.
//
// "Written" is told apart from "left alone" by running each case twice into
// destinations filled with two different bytes: a byte that still holds its
// fill in both runs was never written.
#include "fourcc_text.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/fourcc_format_info.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/plan_tables.h"
#include "img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using img_pipe_test::fcc;
using img_pipe_test::fourcc_text;

struct size_case {
    int32_t width;
    int32_t height;
};

// Even and odd in each dimension, below and above a vector block's width.
constexpr size_case sizes[] = {{36, 8}, {37, 8}, {36, 9}, {37, 9}, {38, 10}, {133, 9}, {134, 10}};

struct setting_case {
    const char* name;
    void (*apply)(img_pipe::transform_pipe_params&);
};

const setting_case settings[] = {
    {"neutral", [](img_pipe::transform_pipe_params&) {}},
    {"white balance",
     [](img_pipe::transform_pipe_params& p) {
         p.wb_enable = 1;
         p.wb_gains[0] = 1.7f;
         p.wb_gains[1] = 0.8f;
         p.wb_gains[2] = 2.3f;
         p.wb_gains[3] = 1.2f;
     }},
    {"gamma", [](img_pipe::transform_pipe_params& p) { p.gamma = 0.6f; }},
    {"contrast and brightness",
     [](img_pipe::transform_pipe_params& p) {
         p.contrast = 40;
         p.brightness = 20;
     }},
    {"saturation and hue",
     [](img_pipe::transform_pipe_params& p) {
         p.saturation = 1.6f;
         p.hue = 0.2f;
     }},
    {"colour matrix", [](img_pipe::transform_pipe_params& p) { p.color_matrix_enable = 1; }},
    {"sharpening", [](img_pipe::transform_pipe_params& p) { p.sharpness = 6; }},
    {"denoising", [](img_pipe::transform_pipe_params& p) { p.denoise = 8; }},
    {"tone mapping",
     [](img_pipe::transform_pipe_params& p) {
         p.tonemap_enable = 1;
         p.tonemap_auto = 0;
         p.tonemap_intensity = 0.7f;
     }},
    {"smoothing",
     [](img_pipe::transform_pipe_params& p) {
         p.smooth_2x2 = 1;
         p.green_smoothing = 1;
         p.bayer_green_smoothing = 1;
     }},
    {"pixel fix", [](img_pipe::transform_pipe_params& p) { p.pixelfix_enable = 1; }},
    {"colour path", [](img_pipe::transform_pipe_params& p) { p.force_color_path = 1; }},
};

// How a polarization image is shown in colour, for polarization sources
// alone (other routes ignore it).
const setting_case polarization_modes[] = {
    {"polarization mode -1", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = -1; }},
    {"polarization mode 1", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 1; }},
    {"polarization mode 2", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 2; }},
    {"polarization mode 3", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 3; }},
    {"polarization mode 4", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 4; }},
    {"polarization mode 5", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 5; }},
    {"polarization mode 7", [](img_pipe::transform_pipe_params& p) { p.polarization_mode = 7; }},
};

// The portable set alone, the SSE set over it and every set this processor
// runs, each once.
std::vector<uint32_t> kernel_masks()
{
    const uint32_t all = img_pipe::cpu_feature_mask();
    std::vector<uint32_t> masks;
    for (const uint32_t mask : {uint32_t{img_pipe::cpu_generic},
                                uint32_t{img_pipe::cpu_generic | img_pipe::cpu_ssse3 | img_pipe::cpu_sse41 |
                                         img_pipe::cpu_sse42},
                                all})
        if (std::find(masks.begin(), masks.end(), mask & all) == masks.end())
            masks.push_back(mask & all);
    return masks;
}

struct pair_case {
    uint32_t src;
    uint32_t dst;
};

std::vector<pair_case> planned_pairs()
{
    std::vector<pair_case> pairs;
    for (uint32_t src : img_pipe::list_sources(0))
        for (uint32_t dst : img_pipe::list_destinations(src))
            if (img_pipe::query_plan(dst, src).exists)
                pairs.push_back({src, dst});
    return pairs;
}

// The destination's size for a source of `size`: half of it (truncated)
// for a polarization product, the same otherwise.
size_case destination_size(const pair_case& pair, const size_case& size)
{
    const bool product = img::get_fourcc_format_info(pair.src).is_polarization && pair.dst != fcc("RAW1") &&
                         pair.dst != fcc("RAW2");
    return product ? size_case{size.width / 2, size.height / 2} : size;
}

// The bytes of an image of the format and size, at random.
std::vector<uint8_t> random_image(uint32_t fourcc, int32_t width, int32_t height, std::mt19937& random)
{
    std::vector<uint8_t> bytes(static_cast<std::size_t>(img_pipe::img_size(fourcc, width, height)));
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

std::unique_ptr<img_pipe::transform_state> make_state()
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 2;
    return img_pipe::create_transform_state(params);
}

// The bytes each row of the image's planes holds (padding excluded), as
// offsets into the buffer.
std::vector<std::size_t> image_byte_offsets(const img::img_descriptor& image)
{
    std::vector<std::size_t> offsets;
    const img::fourcc_format_info info = img::get_fourcc_format_info(image.fourcc);
    const uint8_t* base = image.planes[0].data;
    const int planes = info.plane_count < 2 ? 1 : info.plane_count;
    for (int i = 0; i < planes; ++i) {
        int64_t row_bytes = int64_t{image.width} * info.bits_per_pixel / 8;
        int64_t rows = image.height;
        if (info.plane_count >= 2) {
            row_bytes = int64_t{image.width} * info.planes[i].bits / info.planes[i].hdiv / 8;
            rows = image.height / info.planes[i].vdiv;
        }
        const auto start = static_cast<std::size_t>(image.planes[i].data - base);
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < row_bytes; ++x)
                offsets.push_back(start + static_cast<std::size_t>(y * image.planes[i].pitch + x));
    }
    return offsets;
}

struct outcome {
    bool answered = false;
    std::vector<uint8_t> destination;
    bool source_kept = true;
};

outcome run_once(img_pipe::transform_state& state, const pair_case& pair, const size_case& size,
                 const std::vector<uint8_t>& source_bytes, uint8_t fill, const img_pipe::transform_pipe_params& params)
{
    std::vector<uint8_t> source = source_bytes;
    const size_case to = destination_size(pair, size);
    const int32_t dst_size = img_pipe::img_size(pair.dst, to.width, to.height);
    std::vector<uint8_t> destination(static_cast<std::size_t>(dst_size), fill);
    const auto src = img::make_img_descriptor(pair.src, size.width, size.height,
                                              static_cast<int32_t>(source.size()), source.data());
    const auto dst = img::make_img_descriptor(pair.dst, to.width, to.height, dst_size, destination.data());
    img_pipe::transform_result result{};
    outcome out;
    out.answered = img_pipe::transform_pipe(state, dst, src, params, result);
    out.destination = std::move(destination);
    out.source_kept = source == source_bytes;
    return out;
}

TEST(conversion_contract, a_true_answer_means_the_whole_destination_was_written_and_the_source_kept)
{
    const std::vector<pair_case> pairs = planned_pairs();
    ASSERT_FALSE(pairs.empty());
    auto state = make_state();
    std::mt19937 random(151);
    // Faults by route, each with the sizes, settings and sets it showed in,
    // so that one report names every route that breaks a promise.
    std::map<std::string, std::set<std::string>> sources_written;
    std::map<std::string, std::set<std::string>> destinations_unwritten;
    for (const uint32_t mask : kernel_masks()) {
        for (const pair_case& pair : pairs) {
            const std::string route = fourcc_text(pair.src) + " -> " + fourcc_text(pair.dst);
            for (const size_case& size : sizes) {
                const int32_t src_size = img_pipe::img_size(pair.src, size.width, size.height);
                const size_case to = destination_size(pair, size);
                if (src_size <= 0 || img_pipe::img_size(pair.dst, to.width, to.height) <= 0)
                    continue;
                const std::vector<uint8_t> source = random_image(pair.src, size.width, size.height, random);
                const std::string at_size = std::to_string(size.width) + "x" + std::to_string(size.height);
                std::vector<setting_case> cases(std::begin(settings), std::end(settings));
                if (img::get_fourcc_format_info(pair.src).is_polarization)
                    cases.insert(cases.end(), std::begin(polarization_modes), std::end(polarization_modes));
                for (const setting_case& setting : cases) {
                    img_pipe::transform_pipe_params params;
                    params.cpu_level_mask = mask;
                    params.copy_if_no_plan = 0;
                    setting.apply(params);
                    const outcome low = run_once(*state, pair, size, source, 0x5A, params);
                    const outcome high = run_once(*state, pair, size, source, 0xA5, params);
                    if (!low.source_kept || !high.source_kept)
                        sources_written[route].insert(setting.name);
                    EXPECT_EQ(low.answered, high.answered) << route << " " << at_size << ", " << setting.name;
                    if (!low.answered)
                        continue;
                    const auto dst = img::make_img_descriptor(
                        pair.dst, to.width, to.height, static_cast<int32_t>(low.destination.size()),
                        const_cast<uint8_t*>(low.destination.data()));
                    std::size_t unwritten = 0;
                    for (const std::size_t at : image_byte_offsets(dst))
                        if (low.destination[at] == 0x5A && high.destination[at] == 0xA5)
                            ++unwritten;
                    if (unwritten != 0)
                        destinations_unwritten[route].insert(at_size);
                }
            }
        }
    }
    for (const auto& [route, cases] : destinations_unwritten) {
        std::string list;
        for (const std::string& c : cases)
            list += " " + c;
        ADD_FAILURE() << route << ": answered true with destination bytes unwritten at" << list;
    }
    for (const auto& [route, cases] : sources_written) {
        std::string list;
        for (const std::string& c : cases)
            list += (list.empty() ? " " : ", ") + c;
        ADD_FAILURE() << route << ": the source was written with" << list;
    }
}

// An image of odd size converts as its whole tiles and groups would alone,
// and the column and row beyond them repeat their neighbour of the same
// colour; a destination whose own groups cannot be repeated is refused and
// left as it was, with no raw copy in its place.
TEST(conversion_contract, odd_sizes_convert_their_whole_tiles_and_repeat_the_edge_or_are_refused)
{
    const struct {
        const char* src;
        const char* dst;
        int32_t width;
        int32_t height;
        int32_t whole_width;  ///< columns converted as an image of their own; 0: refused
        int32_t whole_height;
        int32_t period;       ///< columns and rows back to the same colour
    } cases[] = {
        {"RGGB", "BGR4", 37, 9, 36, 8, 1},
        {"BA81", "BGR3", 133, 10, 132, 10, 1},
        {"RG12", "RGB6", 36, 9, 36, 8, 1},
        {"RG16", "BGR4", 37, 8, 36, 8, 1},
        {"YUY2", "BGR4", 37, 9, 36, 9, 1},
        {"RGAP", "RGGB", 38, 10, 36, 10, 2},
        {"RGGB", "Y800", 37, 9, 36, 8, 1},
        {"Y800", "I420", 36, 9, 0, 0, 0},
        {"YUY2", "YUY2", 37, 8, 0, 0, 0},
        {"RGGB", "I420", 37, 9, 0, 0, 0},
    };
    auto state = make_state();
    std::mt19937 random(37);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        std::vector<uint8_t> source = random_image(fcc(c.src), c.width, c.height, random);
        const int32_t dst_size = img_pipe::img_size(fcc(c.dst), c.width, c.height);
        std::vector<uint8_t> destination(static_cast<std::size_t>(dst_size), 0x5A);
        const auto src = img::make_img_descriptor(fcc(c.src), c.width, c.height,
                                                  static_cast<int32_t>(source.size()), source.data());
        const auto dst = img::make_img_descriptor(fcc(c.dst), c.width, c.height, dst_size, destination.data());
        img_pipe::transform_pipe_params params; // copy_if_no_plan set, as the producer has it
        img_pipe::transform_result result{};
        const bool answered = img_pipe::transform_pipe(*state, dst, src, params, result);
        if (c.whole_width == 0) {
            EXPECT_FALSE(answered);
            EXPECT_EQ(destination, std::vector<uint8_t>(destination.size(), 0x5A)) << "a refused size writes nothing";
            continue;
        }
        ASSERT_TRUE(answered);
        // The whole part, converted as an image of its own from the same rows.
        std::vector<uint8_t> alone(destination.size(), 0xA5);
        auto part_src = src;
        part_src.width = c.whole_width;
        part_src.height = c.whole_height;
        auto part_dst = dst;
        part_dst.width = c.whole_width;
        part_dst.height = c.whole_height;
        part_dst.planes[0].data = alone.data();
        ASSERT_TRUE(img_pipe::transform_pipe(*state, part_dst, part_src, params, result));
        const int32_t pixel = img::get_fourcc_format_info(fcc(c.dst)).bits_per_pixel / 8;
        const int32_t pitch = dst.planes[0].pitch;
        auto at = [&](const std::vector<uint8_t>& image, int32_t x, int32_t y) {
            return std::vector<uint8_t>(image.begin() + y * pitch + x * pixel,
                                        image.begin() + y * pitch + (x + 1) * pixel);
        };
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                int32_t from_x = x;
                int32_t from_y = y;
                while (from_x >= c.whole_width)
                    from_x -= c.period;
                while (from_y >= c.whole_height)
                    from_y -= c.period;
                ASSERT_EQ(at(destination, x, y), at(alone, from_x, from_y)) << "pixel " << x << ", " << y;
            }
        }
    }
}

// A polarization product is one pixel a 2x2 cell of the source: a last odd
// column or row of the source belongs to no cell, so the product equals
// that of the source's whole cells; a destination of any other size is
// refused with nothing written. The raw copy is the source's bytes, every
// one the destination has room for, at any size within the source.
TEST(conversion_contract, polarization_products_take_whole_cells_and_raw_copies_keep_every_byte)
{
    enum class expect { same_as_whole_cells, refused, raw_bytes };
    const struct {
        const char* src;
        const char* dst;
        int32_t width;
        int32_t height;
        int32_t dst_width;
        int32_t dst_height;
        expect outcome;
    } cases[] = {
        {"P180", "ADI1", 37, 9, 18, 4, expect::same_as_whole_cells},
        {"P180", "BGR4", 133, 9, 66, 4, expect::same_as_whole_cells},
        {"P116", "PPM2", 37, 10, 18, 5, expect::same_as_whole_cells},
        {"P1CP", "ADI2", 38, 9, 19, 4, expect::same_as_whole_cells},
        {"P280", "ADC1", 37, 11, 18, 5, expect::same_as_whole_cells},
        {"P180", "ADI1", 36, 8, 36, 8, expect::refused},
        {"P280", "PPB1", 37, 9, 19, 5, expect::refused},
        {"P180", "RAW1", 36, 8, 36, 9, expect::refused}, // more bytes than the source has
        {"P280", "ADC1", 3, 2, 1, 1, expect::refused},
        {"P2CP", "ADC2", 6, 3, 3, 1, expect::refused},
        {"P280", "BGR4", 14, 8, 7, 4, expect::refused},   // too small to demosaic
        {"P280", "BGR4", 17, 7, 8, 3, expect::refused},
        {"P280", "BGR4", 17, 9, 8, 4, expect::same_as_whole_cells},
        {"P180", "RAW1", 37, 9, 37, 9, expect::raw_bytes},
        {"P216", "RAW2", 37, 9, 37, 9, expect::raw_bytes},
        {"P116", "RAW2", 37, 9, 36, 8, expect::raw_bytes},
        {"P1Cp", "RAW2", 37, 8, 37, 8, expect::refused}, // the last pixel ends inside a byte
    };
    auto state = make_state();
    std::mt19937 random(180);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) + " -> " +
                     c.dst + " " + std::to_string(c.dst_width) + "x" + std::to_string(c.dst_height));
        std::vector<uint8_t> source = random_image(fcc(c.src), c.width, c.height, random);
        const int32_t dst_size = img_pipe::img_size(fcc(c.dst), c.dst_width, c.dst_height);
        std::vector<uint8_t> destination(static_cast<std::size_t>(dst_size), 0x5A);
        const auto src = img::make_img_descriptor(fcc(c.src), c.width, c.height,
                                                  static_cast<int32_t>(source.size()), source.data());
        const auto dst =
            img::make_img_descriptor(fcc(c.dst), c.dst_width, c.dst_height, dst_size, destination.data());
        img_pipe::transform_pipe_params params;
        params.copy_if_no_plan = 0;
        img_pipe::transform_result result{};
        const bool answered = img_pipe::transform_pipe(*state, dst, src, params, result);
        switch (c.outcome) {
        case expect::refused:
            EXPECT_FALSE(answered);
            EXPECT_EQ(result.destination_written, 0);
            EXPECT_EQ(destination, std::vector<uint8_t>(destination.size(), 0x5A)) << "a refused size writes nothing";
            break;
        case expect::raw_bytes:
            ASSERT_TRUE(answered);
            EXPECT_EQ(destination, std::vector<uint8_t>(source.begin(), source.begin() + dst_size));
            break;
        case expect::same_as_whole_cells: {
            ASSERT_TRUE(answered);
            // The same rows, in a buffer of their own with the pitch of the
            // source's whole cells only.
            const int32_t whole_width = 2 * c.dst_width;
            const int32_t whole_height = 2 * c.dst_height;
            const auto odd = img::make_img_descriptor(fcc(c.src), c.width, c.height,
                                                      static_cast<int32_t>(source.size()), source.data());
            std::vector<uint8_t> cells(
                static_cast<std::size_t>(img_pipe::img_size(fcc(c.src), whole_width, whole_height)));
            const auto whole = img::make_img_descriptor(fcc(c.src), whole_width, whole_height,
                                                        static_cast<int32_t>(cells.size()), cells.data());
            for (int32_t y = 0; y < whole_height; ++y)
                std::memcpy(cells.data() + static_cast<std::ptrdiff_t>(y) * whole.planes[0].pitch,
                            source.data() + static_cast<std::ptrdiff_t>(y) * odd.planes[0].pitch,
                            static_cast<std::size_t>(whole.planes[0].pitch));
            std::vector<uint8_t> expected(destination.size(), 0xA5);
            auto expected_dst = dst;
            expected_dst.planes[0].data = expected.data();
            ASSERT_TRUE(img_pipe::transform_pipe(*state, expected_dst, whole, params, result));
            EXPECT_EQ(destination, expected);
            break;
        }
        }
    }
}

} // namespace
