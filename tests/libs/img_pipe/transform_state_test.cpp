// The transform state: planning at real sizes, the scratch arena (every
// planned request fits), the copy fallback, refusal of descriptors that do
// not fit their buffers, and kernel-set selection.
#include "img_pipe/cpu_features.h"
#include "generic_kernel_test_support.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/profiler.h"
#include "img_pipe/transform_state.h"

#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using orv_test::guarded_buffer;
using img_pipe_test::fcc;
using img_pipe_test::image;
using img_pipe_test::key;

std::unique_ptr<img_pipe::transform_state> make_state()
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 1;
    return img_pipe::create_transform_state(params);
}

TEST(transform_state, plans_at_real_sizes)
{
    // Scratch sizes at 640 x 480; every request rounded up to 32 bytes.
    // The pixel-fix work area is 161 * 61 * 4 + 8784 = 48068 bytes -> 48096.
    const struct {
        const char* src;
        const char* dst;
        uint64_t scratch;
    } cases[] = {
        {"Y16 ", "Y16 ", 48096 + 640 * 480 * 2},
        {"Y800", "BGR4", 640 * 480 + 640 * 480 * 2},
        {"RGGB", "BGR3", 640 * 3 * 2 + 2 * 640 * 480 * 3 + 640 * 480},
    };
    auto state = make_state();
    for (const auto& c : cases) {
        ASSERT_TRUE(state->plan_for_keys(key(c.dst, 640, 480), key(c.src, 640, 480))) << c.src;
        EXPECT_EQ(state->plan().scratch_size, c.scratch) << c.src << " -> " << c.dst;
        EXPECT_EQ(state->scratch_capacity(), c.scratch);
        EXPECT_EQ(state->dst_key(), key(c.dst, 640, 480));
    }
    EXPECT_FALSE(state->plan_for_keys(key("Y16 ", 640, 480), key("YUY2", 640, 480)));
    EXPECT_EQ(state->scratch_capacity(), 0u) << "a failed lookup releases the arena";
    EXPECT_EQ(state->dst_key(), img_pipe::image_key{});
}

TEST(transform_state, every_planned_scratch_request_fits)
{
    // RGGB -> Y800 at 1000 x 750 demosaics into one BGR3 scratch image of
    // 2,250,000 bytes; the arena hands out 2,250,016 for it.
    auto state = make_state();
    ASSERT_TRUE(state->plan_for_keys(key("Y800", 1000, 750), key("RGGB", 1000, 750)));
    EXPECT_EQ(state->scratch_capacity(), 2250016u);
    const img::img_descriptor bgr = state->make_scratch_image(fcc("BGR3"), 1000, 750);
    ASSERT_NE(bgr.planes[0].data, nullptr);
    EXPECT_EQ(bgr.size, 2250000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bgr.planes[0].data) % 32, 0u);
    std::memset(bgr.planes[0].data, 0x5A, static_cast<std::size_t>(bgr.size)); // ASan checks every byte
    // The arena is used up: a further image is refused, never overlapped.
    const img::img_descriptor more = state->make_scratch_image(fcc("Y800"), 4, 4);
    EXPECT_EQ(more.planes[0].data, nullptr);
    EXPECT_EQ(more.size, 0);
    state->reset_scratch();
    EXPECT_NE(state->scratch_alloc(2250016), nullptr);
    EXPECT_EQ(state->scratch_alloc(1), nullptr);
    state->reset_scratch();
    EXPECT_EQ(state->scratch_alloc(0), nullptr);
}

TEST(transform_state, plans_for_every_row_fit_their_requests)
{
    // The BayerXX -> Y800 step takes a BGR3 and a RAW1 image: both fit at an
    // odd size where neither is a multiple of 32.
    auto state = make_state();
    ASSERT_TRUE(state->plan_for_keys(key("Y800", 999, 751), key("RG12", 999, 751)));
    EXPECT_NE(state->make_scratch_image(fcc("BGR3"), 999, 751).planes[0].data, nullptr);
    EXPECT_NE(state->make_scratch_image(fcc("RAW1"), 999, 751).planes[0].data, nullptr);
}

img::img_descriptor y800(uint8_t* data, int32_t w, int32_t h, int32_t pitch, int32_t size)
{
    img::img_descriptor d = img::make_img_descriptor(fcc("Y800"), w, h, size, data);
    d.planes[0].pitch = pitch;
    return d;
}

TEST(transform_pipe, copy_fallback_without_a_plan)
{
    auto state = make_state();
    img_pipe::transform_result result;
    std::vector<uint8_t> src(6 * 2);
    std::iota(src.begin(), src.end(), uint8_t{1});

    // Same format without a row ("YU8p" is only a working format): pitch-
    // aware copy of its three planes.
    {
        guarded_buffer dst(16 * 3, 0xEE);
        std::vector<uint8_t> yuv(6 * 2 * 3);
        std::iota(yuv.begin(), yuv.end(), uint8_t{1});
        img::img_descriptor d = img::make_img_descriptor(fcc("YU8p"), 5, 2, 48, dst.data());
        img::img_descriptor s = img::make_img_descriptor(fcc("YU8p"), 5, 2, 36, yuv.data());
        for (int p = 0; p < 3; ++p) {
            d.planes[p] = {dst.data() + p * 16, 8};
            s.planes[p] = {yuv.data() + p * 12, 6};
        }
        img_pipe::transform_pipe_params params;
        EXPECT_FALSE(img_pipe::transform_pipe(*state, d, s, params, result));
        std::vector<uint8_t> expected;
        for (uint8_t p = 0; p < 3; ++p)
            for (uint8_t b : {1, 2, 3, 4, 5, 0xEE, 0xEE, 0xEE, 7, 8, 9, 10, 11, 0xEE, 0xEE, 0xEE})
                expected.push_back(b == 0xEE ? b : static_cast<uint8_t>(b + p * 12));
        EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), expected);
    }
    // Different formats without a row: raw bytes, the smaller size.
    {
        guarded_buffer dst(8, 0xEE);
        img::img_descriptor d = img::make_img_descriptor(fcc("Y16 "), 2, 2, 8, dst.data());
        img::img_descriptor s = img::make_img_descriptor(fcc("YUY2"), 2, 3, 12, src.data());
        img_pipe::transform_pipe_params params;
        EXPECT_FALSE(img_pipe::transform_pipe(*state, d, s, params, result));
        EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
                  std::vector<uint8_t>(src.begin(), src.begin() + 8));
    }
    // Without copy_if_no_plan the destination stays as it was.
    {
        guarded_buffer dst(8, 0xEE);
        img::img_descriptor d = img::make_img_descriptor(fcc("Y16 "), 2, 2, 8, dst.data());
        img::img_descriptor s = img::make_img_descriptor(fcc("YUY2"), 2, 3, 12, src.data());
        img_pipe::transform_pipe_params params;
        params.copy_if_no_plan = 0;
        EXPECT_FALSE(img_pipe::transform_pipe(*state, d, s, params, result));
        for (uint8_t b : dst.bytes())
            EXPECT_EQ(b, 0xEE);
    }
}

TEST(transform_pipe, descriptors_that_do_not_fit_their_buffers_are_refused)
{
    auto state = make_state();
    img_pipe::transform_result result;
    img_pipe::transform_pipe_params params;
    std::vector<uint8_t> src(64, 7);
    const img::img_descriptor good_src = y800(src.data(), 8, 8, 8, 64);
    guarded_buffer dst(64, 0xEE);

    img::img_descriptor i420 = img::make_img_descriptor(fcc("I420"), 8, 8, 96, dst.data());
    i420.planes[2].data += 1; // last chroma row would end one byte past the buffer
    img::img_descriptor i420_short = img::make_img_descriptor(fcc("I420"), 8, 8, 95, dst.data());
    const struct {
        const char* name;
        img::img_descriptor dst;
    } cases[] = {
        {"pitch_below_row", y800(dst.data(), 8, 8, 7, 64)},
        {"last_row_past_size", y800(dst.data(), 8, 8, 9, 64)},
        {"size_too_small", y800(dst.data(), 8, 8, 8, 63)},
        {"negative_pitch", y800(dst.data() + 56, 8, 8, -8, 64)},
        {"null_data", y800(nullptr, 8, 8, 8, 64)},
        {"zero_height", y800(dst.data(), 8, 0, 8, 64)},
        {"chroma_plane_past_size", i420},
        {"planar_size_too_small", i420_short},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(img_pipe::image_fits_buffer(c.dst)) << c.name;
        EXPECT_FALSE(img_pipe::transform_pipe(*state, c.dst, good_src, params, result)) << c.name;
        EXPECT_FALSE(img_pipe::transform_pipe(*state, good_src, c.dst, params, result)) << c.name;
        for (uint8_t b : dst.bytes())
            ASSERT_EQ(b, 0xEE) << c.name << ": nothing may be written";
    }
    EXPECT_TRUE(img_pipe::image_fits_buffer(y800(dst.data(), 8, 8, 8, 64)));
    EXPECT_TRUE(img_pipe::image_fits_buffer(img::make_img_descriptor(fcc("I420"), 8, 8, 96, src.data())));
    EXPECT_FALSE(img_pipe::transform_pipe(*state, img::make_img_descriptor(fcc("BGR4"), 4, 4, 64, dst.data()), params,
                                          result))
        << "in place: no plan ran";
}

TEST(transform_pipe, kernel_sets_follow_the_requested_mask)
{
    auto state = make_state();
    img_pipe::transform_pipe_params params;
    params.cpu_level_mask = 1;
    state->select_kernels(params);
    ASSERT_EQ(state->kernel_sets().size(), 1u);
    EXPECT_EQ(state->kernel_sets()[0].required_mask, 1u);
    EXPECT_EQ(state->cpu_level_mask(), 1u);
    EXPECT_EQ(state->max_concurrency(), 1u);
    params.cpu_level_mask = 0;
    params.max_concurrency = 3;
    state->select_kernels(params);
    EXPECT_EQ(state->cpu_level_mask(), img_pipe::cpu_feature_mask());
    EXPECT_EQ(state->kernel_sets().back().required_mask, 1u);
    EXPECT_EQ(state->max_concurrency(), 3u);
    EXPECT_TRUE(state->parallel_allowed());
}

TEST(transform_image, without_a_kernel_leaves_the_destination)
{
    auto state = make_state();
    img_pipe::transform_pipe_params params;
    state->select_kernels(params);
    std::vector<uint8_t> src(16, 1);
    guarded_buffer dst(48, 0xEE);
    const img::img_descriptor d = img::make_img_descriptor(fcc("BGR3"), 4, 4, 48, dst.data());
    const img::img_descriptor s = img::make_img_descriptor(fcc("ZZZZ"), 4, 4, 16, src.data());
    EXPECT_FALSE(img_pipe::functions::transform_image(*state, d, s));
    img_pipe::functions::transform_by_matrix_to_dst(*state, d, s);
    for (uint8_t b : dst.bytes())
        EXPECT_EQ(b, 0xEE);
}

} // namespace

namespace {

TEST(lut_context, gamma_tables_rebuild_only_on_a_new_gamma)
{
    auto state = make_state();
    img_pipe::profiler_block* block = img_pipe::profiler::create_block();
    img_pipe::profiler::set_thread_block(block);
    img_pipe::get_lut_context(*state, -1.0f); // the initial key: nothing to build
    const img_pipe::lut_context& one = img_pipe::get_lut_context(*state, 1.0f);
    img_pipe::get_lut_context(*state, 1.0f);
    img_pipe::get_lut_context(*state, -1.0f); // a change back is a change
    img_pipe::get_lut_context(*state, -1.0f);
    const auto records = img_pipe::profiler::report_records(block);
    img_pipe::profiler::set_thread_block(nullptr);
    img_pipe::profiler::free_block(block);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0][0].name, "get_lut_context");
    EXPECT_EQ(records[0][0].count, 2);
    EXPECT_EQ(&one, &state->lut());
}

TEST(lut_context, gamma_one_and_odd_gammas)
{
    img_pipe::lut_context lut;
    // Gamma 1 and a gamma near it leave every level where it was at 8 bits;
    // at 16 bits 1.0001 moves a level by at most 65535 / e / 10^4 (2.4),
    // 1.00001 by 0.24, so not at all; white stays white. (Truncated entries,
    // and a 16-bit table scaled to 65280, took 8-bit levels one lower and
    // 16-bit white to 65279.)
    for (const float gamma : {1.0f, 1.0001f, 0.9999f, 1.00001f, 0.99999f}) {
        img_pipe::lut_context::rebuild_gamma(lut, gamma);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(lut.gamma_lut8[i], i) << gamma;
        const int moves = std::fabs(gamma - 1.0f) > 5e-5f ? 3 : 0;
        for (int i = 0; i < 65536; ++i)
            ASSERT_LE(std::abs(int{lut.gamma_lut16[i]} - i), moves) << gamma << " at " << i;
        EXPECT_EQ(lut.gamma_lut16[65535], 65535) << gamma;
        EXPECT_EQ(lut.gamma_lut16[0], 0) << gamma;
    }
    // (v / max)^gamma scaled back, rounded to nearest: 128^2 / 255 = 64.25,
    // 32768^2 / 65535 = 16384.25, 255 * (1/255)^0.5 = 15.97.
    img_pipe::lut_context::rebuild_gamma(lut, 2.0f);
    EXPECT_EQ(lut.gamma_lut8[128], 64);
    EXPECT_EQ(lut.gamma_lut16[32768], 16384);
    EXPECT_EQ(lut.gamma_lut16[65535], 65535);
    img_pipe::lut_context::rebuild_gamma(lut, 0.5f);
    EXPECT_EQ(lut.gamma_lut8[1], 16);
    // A negative gamma makes entry 0 infinite: it becomes 0, not the maximum.
    img_pipe::lut_context::rebuild_gamma(lut, -1.0f);
    EXPECT_EQ(lut.gamma_lut8[0], 0);
    EXPECT_EQ(lut.gamma_lut8[255], 255);
    EXPECT_EQ(lut.gamma_lut16[0], 0);
    // Not a number: every entry 0, and no undefined conversion.
    img_pipe::lut_context::rebuild_gamma(lut, std::nanf(""));
    EXPECT_EQ(lut.gamma_lut8[128], 0);
    EXPECT_EQ(lut.gamma_lut16[4096], 0);
}

TEST(lut_context, apply_maps_luminance_only)
{
    img_pipe::lut_context lut;
    for (int i = 0; i < 256; ++i)
        lut.gamma_lut8[i] = static_cast<uint8_t>(255 - i);
    std::vector<uint8_t> yu8p(2 * 2 * 3, 10);
    img_pipe::lut_context::apply(img::make_img_descriptor(fcc("YU8p"), 2, 2, 12, yu8p.data()), lut);
    EXPECT_EQ(yu8p[0], 245);
    EXPECT_EQ(yu8p[3], 245);
    EXPECT_EQ(yu8p[4], 10);
    std::vector<uint8_t> bgr(12, 10);
    img_pipe::lut_context::apply(img::make_img_descriptor(fcc("BGR3"), 2, 2, 12, bgr.data()), lut);
    EXPECT_EQ(bgr[0], 10);
}

// Every sample of every row is mapped once, in groups and in a row's tail,
// and the bytes of a row's padding are left alone: widths 1 to 9, rows
// padded by 6 bytes.
TEST(lut_context, apply_maps_each_sample_once_whatever_the_width)
{
    img_pipe::lut_context lut;
    for (int i = 0; i < 256; ++i)
        lut.gamma_lut8[i] = static_cast<uint8_t>(i ^ 0x5A);
    for (int i = 0; i < 65536; ++i)
        lut.gamma_lut16[i] = static_cast<uint16_t>(i ^ 0xA55A);
    for (const int bytes : {1, 2})
        for (int32_t w = 1; w <= 9; ++w) {
            constexpr int32_t h = 3;
            const int32_t pitch = w * bytes + 6;
            std::vector<uint8_t> data(static_cast<std::size_t>(pitch) * h);
            std::iota(data.begin(), data.end(), uint8_t{7});
            const std::vector<uint8_t> before = data;
            img::img_descriptor img =
                img::make_img_descriptor(fcc(bytes == 1 ? "Y800" : "Y16 "), w, h, static_cast<int32_t>(data.size()),
                                         data.data());
            img.planes[0].pitch = pitch;
            img_pipe::lut_context::apply(img, lut);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < pitch; ++x) {
                    const std::size_t at = static_cast<std::size_t>(y * pitch + x);
                    uint8_t expected = before[at];
                    if (x < w * bytes)
                        expected = static_cast<uint8_t>(before[at] ^ (bytes == 1 ? 0x5A : (x % 2 == 0 ? 0x5A : 0xA5)));
                    ASSERT_EQ(data[at], expected) << bytes << " bytes, width " << w << " at " << x << ", " << y;
                }
        }
}

// UYVY frames are planned to BGR and mono like YUY2: the same pixels in
// either byte order give the same image, on every set this processor runs.
TEST(transform_state, uyvy_converts_as_yuy2_with_its_bytes_reordered)
{
    constexpr int32_t w = 70;
    constexpr int32_t h = 5;
    std::vector<uint8_t> yuy2(static_cast<std::size_t>(w * h * 2));
    uint32_t seed = 151;
    for (uint8_t& byte : yuy2) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    // Y0 U Y1 V becomes U Y0 V Y1.
    std::vector<uint8_t> uyvy(yuy2.size());
    for (std::size_t i = 0; i < yuy2.size(); i += 2) {
        uyvy[i] = yuy2[i + 1];
        uyvy[i + 1] = yuy2[i];
    }
    auto state = make_state();
    for (const char* dst : {"BGR4", "BGR3", "Y800"}) {
        for (const uint32_t mask : {uint32_t{1}, img_pipe::cpu_feature_mask()}) {
            SCOPED_TRACE(std::string(dst) + " set mask " + std::to_string(mask));
            img_pipe::transform_pipe_params params;
            params.copy_if_no_plan = 0;
            params.cpu_level_mask = mask;
            img_pipe::transform_result result{};
            std::vector<uint8_t> expected(static_cast<std::size_t>(img_pipe::img_size(fcc(dst), w, h)));
            std::vector<uint8_t> got(expected.size(), 0x5A);
            ASSERT_TRUE(img_pipe::transform_pipe(*state, image(dst, w, h, expected.data()),
                                                 image("YUY2", w, h, yuy2.data()), params, result));
            EXPECT_TRUE(img_pipe::transform_pipe(*state, image(dst, w, h, got.data()),
                                                 image("UYVY", w, h, uyvy.data()), params, result));
            EXPECT_EQ(got, expected);
        }
    }
}

} // namespace
