// The pipeline passes that run in stripes on the pool (gamma table, white
// balance, brightness/contrast, saturation/hue) give the whole image's bytes
// with every kernel set this processor runs, each pass on its own and a
// whole matrix-with-gamma pipeline end to end, on images that end at a
// guard page and whose last stripe is not a multiple of four rows; and the
// streamed route of a large frame's conversion, taken in every stripe.
#include "generic_kernel_test_support.h"

#include "guarded_buffer.h"
#include "img_pipe/adjustment_passes.h"
#include "img_pipe/cpu_caches.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/streamed_writes.h"
#include "img_pipe/stripes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

using img_pipe_test::fcc;
using orv_test::guarded_buffer;

// 300 rows on four workers, claimed as four stripes: three of 64 rows and a
// last one of 108.
constexpr int32_t width = 84;
constexpr int32_t height = 300;
// Wide enough that the pipeline's bands (256 KiB of planar YUV) cut every
// 64-row stripe into two (8-bit) or five (16-bit) bands, the last one taking
// the rows left over, and the unsplit image into many.
constexpr int32_t wide = 2800;
constexpr uint32_t stripes = 4;

struct kernel_level {
    const char* name;
    uint32_t mask;
};

std::vector<kernel_level> levels_this_processor_runs()
{
    using namespace img_pipe;
    const uint32_t sse = cpu_generic | cpu_ssse3 | cpu_sse41 | cpu_sse42;
    const uint32_t avx2 = sse | cpu_avx | cpu_avx2 | cpu_fma;
    std::vector<kernel_level> out{{"generic", cpu_generic}};
    const uint32_t have = cpu_feature_mask() | cpu_generic;
    if ((have & sse) == sse)
        out.push_back({"sse", sse});
    if ((have & avx2) == avx2)
        out.push_back({"avx2", avx2});
    return out;
}

// An image of the format filled with a fixed pseudo-random pattern; its last
// byte sits right before an inaccessible page.
struct guarded_image {
    guarded_buffer buffer;
    img::img_descriptor desc;

    explicit guarded_image(const char* format, int32_t w = width)
        : buffer(static_cast<std::size_t>(img_pipe::img_size(fcc(format), w, height))),
          desc(img_pipe_test::image(format, w, height, buffer.data()))
    {
        uint32_t x = 12345;
        for (uint8_t& b : buffer.bytes()) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        // Float Bayer samples must be numbers: 0..1 in steps of 1/256.
        if (format[2] == 'f') {
            auto* f = reinterpret_cast<float*>(buffer.data());
            for (std::size_t i = 0; i < buffer.size() / sizeof(float); ++i)
                f[i] = static_cast<float>(i % 257) / 256.0f;
        }
    }
    std::vector<uint8_t> bytes() const { return {buffer.data(), buffer.data() + buffer.size()}; }
};

// A pool and two states on it limited to one kernel set: one runs whole
// images, the other cuts them into `stripes` stripes.
struct whole_and_striped {
    img_pipe::work_pool_ref pool;
    std::unique_ptr<img_pipe::transform_state> whole, striped;

    explicit whole_and_striped(uint32_t mask)
    {
        img_pipe::pool_create_params pool_params;
        pool_params.name = "striped";
        pool_params.thread_count = stripes;
        pool = img_pipe::create_work_pool(pool_params);
        whole = make(mask, 1);
        striped = make(mask, stripes);
    }

private:
    std::unique_ptr<img_pipe::transform_state> make(uint32_t mask, uint32_t concurrency) const
    {
        img_pipe::transform_state_create_params params;
        params.pool = pool.get();
        params.use_pool = 1;
        params.use_max_concurrency = 1;
        params.max_concurrency = concurrency;
        params.create_lut_context = 1;
        auto state = img_pipe::create_transform_state(params);
        img_pipe::transform_pipe_params pipe;
        pipe.cpu_level_mask = mask;
        pipe.max_concurrency = concurrency;
        state->select_kernels(pipe);
        return state;
    }
};

using pass = std::function<void(img_pipe::transform_state&, img::img_descriptor&)>;

struct pass_case {
    const char* name;
    std::vector<const char*> formats;
    pass run;
};

std::vector<pass_case> pointwise_passes()
{
    namespace fn = img_pipe::functions;
    return {
        {"gamma table",
         {"Y800", "YU8p", "Y16 ", "YUGp"},
         [](img_pipe::transform_state& s, img::img_descriptor& img) {
             fn::apply_lut(s, img, img_pipe::get_lut_context(s, 0.45f));
         }},
        {"white balance",
         {"RGGB", "BA81", "GRBG", "GBRG", "RG16", "BG16", "RGf0"},
         [](img_pipe::transform_state& s, img::img_descriptor& img) {
             fn::whitebalance_settings wb;
             wb.wb_enable = 1;
             const float gains[4] = {1.7f, 0.8f, 2.3f, 1.1f};
             std::memcpy(wb.wb_gains, gains, sizeof gains);
             fn::apply_bayer_whitebalance(s, img, wb);
         }},
        {"brightness and contrast",
         {"Y800", "YU8p", "Y16 ", "YUGp"},
         [](img_pipe::transform_state& s, img::img_descriptor& img) {
             fn::apply_brightness_contrast_params(s, img, 0.1f, 0.3f);
         }},
        {"saturation and hue",
         {"YU8p", "YUGp"},
         [](img_pipe::transform_state& s, img::img_descriptor& img) {
             fn::apply_saturation_hue_params(s, img, 1.6f, 0.2f);
         }},
    };
}

TEST(striped_passes, each_pointwise_pass_gives_the_whole_images_bytes)
{
    ASSERT_EQ(img_pipe::compute_stripes(height, stripes).count, stripes);
    ASSERT_EQ(img_pipe::compute_claimed_stripes(height, stripes), (img_pipe::stripe_split{4, 64}));
    for (const kernel_level& level : levels_this_processor_runs()) {
        whole_and_striped states(level.mask);
        for (const pass_case& c : pointwise_passes())
            for (const char* format : c.formats) {
                const std::string what = std::string(level.name) + " " + c.name + " on " + format;
                guarded_image whole(format);
                guarded_image striped(format);
                const std::vector<uint8_t> before = whole.bytes();
                c.run(*states.whole, whole.desc);
                c.run(*states.striped, striped.desc);
                EXPECT_NE(whole.bytes(), before) << what << ": the pass did nothing";
                EXPECT_EQ(striped.bytes(), whole.bytes()) << what;
            }
    }
}

// The matrix route through planar YUV runs its three passes band by band in
// each stripe: it must give the bytes of the passes run one after the other
// on whole images, at stripe and band edges too.
// A colour matrix, gamma and the colour adjustments, on the kernels of `mask`.
img_pipe::transform_pipe_params matrix_with_adjustments(uint32_t mask)
{
    img_pipe::transform_pipe_params p;
    p.cpu_level_mask = mask;
    p.copy_if_no_plan = 0;
    p.color_matrix_enable = 1;
    const float matrix[9] = {1.4f, -0.2f, -0.2f, -0.2f, 1.4f, -0.2f, -0.2f, -0.2f, 1.4f};
    std::memcpy(p.color_matrix, matrix, sizeof matrix);
    p.gamma = 0.45f;
    p.brightness = 12;
    p.contrast = 20;
    p.saturation = 1.4f;
    p.hue = 0.1f;
    return p;
}

TEST(striped_passes, matrix_route_through_planar_yuv_gives_the_bytes_of_whole_image_passes)
{
    int compared = 0;
    for (const kernel_level& level : levels_this_processor_runs())
        for (const auto& [src_format, yuv_format, dst_format] :
             {std::tuple{"RGGB", "YU8p", "BGR4"}, std::tuple{"RGGB", "YU8p", "BGR3"}, std::tuple{"RGGB", "YU8p", "I420"},
              std::tuple{"RG16", "YUGp", "RGB6"}}) {
            const std::string what = std::string(level.name) + " " + src_format + " -> " + dst_format;
            whole_and_striped states(level.mask);
            img_pipe::transform_pipe_params p = matrix_with_adjustments(level.mask);
            const guarded_image src(src_format, wide);

            // The passes one after the other on whole images, on one thread.
            guarded_image yuv(yuv_format, wide);
            guarded_image expected(dst_format, wide);
            p.max_concurrency = 1;
            states.whole->select_kernels(p);
            img_pipe::passes::transform_by_to_out(*states.whole, yuv.desc, src.desc, p, expected.desc.fourcc);
            ASSERT_TRUE(img_pipe::functions::transform_image(*states.whole, expected.desc, yuv.desc)) << what;

            for (const uint32_t concurrency : {1u, stripes}) {
                auto& state = concurrency == 1 ? *states.whole : *states.striped;
                guarded_image out(dst_format, wide);
                img_pipe::transform_result result;
                p.max_concurrency = concurrency;
                ASSERT_TRUE(img_pipe::transform_pipe(state, out.desc, src.desc, p, result)) << what;
                EXPECT_EQ(out.bytes(), expected.bytes()) << what << " in " << concurrency << " stripes";
                ++compared;
            }
        }
    EXPECT_EQ(compared, 8 * static_cast<int>(levels_this_processor_runs().size()));
}

TEST(striped_passes, matrix_pipeline_with_every_adjustment_gives_the_whole_images_bytes)
{
    int pipelines_run = 0;
    for (const kernel_level& level : levels_this_processor_runs())
        for (const char* src_format : {"RGGB", "RG16"})
            for (const char* dst_format : {"BGR4", "YU8p", "RGB6"}) {
                const std::string what = std::string(level.name) + " " + src_format + " -> " + dst_format;
                whole_and_striped states(level.mask);
                img_pipe::transform_pipe_params p = matrix_with_adjustments(level.mask);
                p.wb_enable = 1;
                p.wb_gains[0] = 1.6f;
                p.wb_gains[2] = 2.1f;
                // The pipeline balances a source it may change in place: each run has its own.
                guarded_image whole_src(src_format);
                guarded_image striped_src(src_format);
                guarded_image whole(dst_format);
                guarded_image striped(dst_format);
                img_pipe::transform_result result;
                p.max_concurrency = 1;
                const bool whole_ran = img_pipe::transform_pipe(*states.whole, whole.desc, whole_src.desc, p, result);
                p.max_concurrency = stripes;
                const bool striped_ran =
                    img_pipe::transform_pipe(*states.striped, striped.desc, striped_src.desc, p, result);
                EXPECT_EQ(whole_ran, striped_ran) << what;
                if (!whole_ran)
                    continue;
                EXPECT_EQ(striped.bytes(), whole.bytes()) << what;
                ++pipelines_run;
            }
    EXPECT_GE(pipelines_run, 3 * static_cast<int>(levels_this_processor_runs().size()));
}

} // namespace

// Whether a conversion's destination outgrows the cache is judged on the
// whole frame, although the pool writes it in stripes far below any cache:
// through the pipeline's own dispatch, a YUY2 to BGRa8 frame as large as this
// process's last-level cache is streamed in every stripe, one four rows
// shorter in none, and both give the whole image's bytes.
TEST(striped_passes, a_frame_as_large_as_the_cache_is_streamed_in_every_stripe)
{
    constexpr int32_t frame_width = 4096;
    const int64_t cache_bytes = img_pipe::last_level_cache_bytes();
    const int64_t rows_for_cache = (cache_bytes + 4 * frame_width - 1) / (4 * frame_width);
    if (rows_for_cache > 8192)
        GTEST_SKIP() << "a frame of this processor's " << cache_bytes << " bytes of cache is too large to test";
    const auto large_rows = static_cast<int32_t>((rows_for_cache + 3) / 4 * 4);
    const struct {
        int32_t rows;
        bool streamed;
    } frames[] = {{large_rows, true}, {large_rows - 4, false}};
    namespace fn = img_pipe::functions;
    for (const kernel_level& level : levels_this_processor_runs()) {
        if (level.mask == img_pipe::cpu_generic)
            continue; // the portable set has no streamed route
        whole_and_striped states(level.mask);
        for (const auto& frame : frames) {
            const std::string what = std::string(level.name) + " " + std::to_string(frame.rows) + " rows";
            std::vector<uint8_t> source(std::size_t{2} * frame_width * static_cast<std::size_t>(frame.rows));
            uint32_t x = 12345;
            for (uint8_t& b : source) {
                x = x * 1664525u + 1013904223u;
                b = static_cast<uint8_t>(x >> 24);
            }
            std::vector<uint8_t> whole(std::size_t{2} * source.size()), striped(whole.size());
            const img::img_descriptor src = img_pipe_test::image("YUY2", frame_width, frame.rows, source.data());
            const img::img_descriptor whole_dst = img_pipe_test::image("BGR4", frame_width, frame.rows, whole.data());
            const img::img_descriptor striped_dst =
                img_pipe_test::image("BGR4", frame_width, frame.rows, striped.data());
            ASSERT_TRUE(fn::transform_image(*states.whole, whole_dst, src)) << what;
            const uint64_t before = img_pipe::streamed_writes();
            ASSERT_TRUE(fn::transform_image(*states.striped, striped_dst, src)) << what;
            const uint64_t stripe_count =
                img_pipe::compute_claimed_stripes(static_cast<uint64_t>(frame.rows), stripes).count;
            EXPECT_EQ(img_pipe::streamed_writes() - before, frame.streamed ? stripe_count : 0u) << what;
            EXPECT_TRUE(striped == whole) << what;
        }
    }
}
