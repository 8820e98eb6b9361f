// The conversions users feel most, each compared in one process, call by
// call (bench/support/interleaved.h), against what a user would otherwise
// run for exactly the same work, one thread, 1920x1200 unless said, with the
// images of both sides at 0, 16, 32 and 48 bytes past a cache line (where
// consumers' allocators put them). Named "path/ours_vs_baseline/offset:N";
// "ratio" is the baseline's time over ours per adjacent pair (above 1: ours
// is faster), with its 10th and 90th percentiles:
// - Bayer RG8 to BGRa8 by the edge-directed path (each SIMD set) against
//   OpenCV's Bayer to BGRA;
// - a colour matrix through the pipeline's own entry with a gamma set
//   ("matrix_gamma": the matrix demosaic into planar YUV, then the gamma
//   and the conversion to BGRa)
//   against OpenCV's Bayer to BGR, 3x3 matrix, gamma table and BGR to BGRA,
//   and without gamma ("edge_colour_matrix": the pipeline then takes the
//   edge-directed demosaic with the colour matrix folded in, not the matrix
//   demosaic) against the same without the table;
// - Bayer RG16 to BGRa16 (matrix demosaic: a 5x5 neighbourhood with the
//   colour adjustment folded in) against OpenCV's 16-bit Bayer to BGRA (a
//   bilinear 3x3 demosaic: less work than ours; also at 4096x3000 and, in
//   the caches, 640x480) and
//   against its edge-aware 16-bit demosaic followed by BGR to BGRA; and
//   against itself with the destination or the source held in the cache
//   ("rg16_to_bgra16_memory_*": ratio below 1 = the share of the frame's
//   time its memory takes);
// - YUY2 and I420 to BGRa8 against libyuv and OpenCV;
// - Mono8 to BGRa8 against OpenCV, libyuv, and memcpy and memset of the
//   BGRa8 bytes (the memory-bandwidth bounds: they write the same bytes);
// - 8-bit polarization angle/degree/intensity at 2448x2048 of the SSE and
//   AVX2 sets against the portable set.
// Run it pinned to one core (taskset -c N); the baselines are optional
// (bench/img_pipe/install-baselines).
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_params.h"
#include "img_pipe/transform_state.h"

#include "bench_images.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1200;
// A frame far larger than the caches for the 16-bit path (94 MiB written).
constexpr int32_t large_width = 4096;
constexpr int32_t large_height = 3000;
// And one whose images (both sides: 6 MiB) stay in the caches, where the
// 16-bit path's arithmetic alone shows.
constexpr int32_t cached_width = 640;
constexpr int32_t cached_height = 480;
constexpr int32_t pol_width = 2448;
constexpr int32_t pol_height = 2048;
constexpr double megapixels = width * height * 1e-6;
constexpr int32_t offsets[] = {0, 16, 32, 48};

using img_pipe_bench::bench_image;
using orv_bench::run_interleaved;

struct kernel_level {
    const char* name;
    uint32_t mask; // the cpu_level_mask that limits the pipeline to this set and the ones below
    img_pipe::kernel_set set;
};

// The SIMD sets this processor runs, lowest first.
std::vector<kernel_level> simd_levels()
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    const uint32_t sse = img_pipe::cpu_generic | img_pipe::cpu_ssse3 | img_pipe::cpu_sse41 | img_pipe::cpu_sse42;
    const uint32_t avx2 = sse | img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    std::vector<kernel_level> out;
    if ((have & (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41)) == (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41))
        out.push_back({"sse", sse, img_pipe::sse_kernel_set()});
    if ((have & avx2) == avx2)
        out.push_back({"avx2", avx2, img_pipe::avx2_kernel_set()});
    return out;
}

// ---- Our side of each path ---------------------------------------------------

using call = std::function<void()>;

#ifdef ORV_BENCH_OPENCV
// A pipeline state on the calling thread only, limited to the set.
std::unique_ptr<img_pipe::transform_state> one_thread_state(uint32_t mask)
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 1;
    params.create_lut_context = 1;
    auto state = img_pipe::create_transform_state(params);
    img_pipe::transform_pipe_params pipe;
    pipe.cpu_level_mask = mask;
    pipe.max_concurrency = 1;
    state->select_kernels(pipe);
    return state;
}

// The colour matrix and gamma both sides of the matrix comparisons apply.
constexpr float gamma_value = 1.0f / 2.2f;
const float colour_matrix[9] = {1.40625f,   -0.203125f, -0.203125f, -0.203125f, 1.40625f,
                                -0.203125f, -0.203125f, -0.203125f, 1.40625f};

img_pipe::transform_pipe_params matrix_path_params(uint32_t mask, bool gamma)
{
    img_pipe::transform_pipe_params p;
    p.cpu_level_mask = mask;
    p.max_concurrency = 1;
    p.color_matrix_enable = 1;
    std::memcpy(p.color_matrix, colour_matrix, sizeof colour_matrix);
    p.gamma = gamma ? gamma_value : 1.0f;
    return p;
}

call edge_demosaic(uint32_t mask, const bench_image& dst, const bench_image& src)
{
    return [state = std::shared_ptr(one_thread_state(mask)), &dst, &src] {
        const img_filter::transform::transform_params p;
        img_pipe::functions::transform_by_edge_to_dst(*state, dst.d, src.d, p);
    };
}

call matrix_pipeline(uint32_t mask, bool gamma, const bench_image& dst, const bench_image& src)
{
    return [state = std::shared_ptr(one_thread_state(mask)), p = matrix_path_params(mask, gamma), &dst, &src] {
        img_pipe::transform_result result;
        img_pipe::transform_pipe(*state, dst.d, src.d, p, result);
    };
}

call matrix_demosaic(uint32_t mask, const bench_image& dst, const bench_image& src)
{
    return [state = std::shared_ptr(one_thread_state(mask)), &dst, &src] {
        img_pipe::functions::transform_by_matrix_to_dst(*state, dst.d, src.d);
    };
}

// The same demosaic with the destination rows, or the source rows, all one
// row (pitch 0): that row stays in the nearest cache, so the time against
// the whole frame's is the share the frame's memory takes (same arithmetic;
// the values differ, the kernel's work does not depend on them).
enum class held_in_cache { destination, source };

call matrix_demosaic_held(uint32_t mask, held_in_cache held, const bench_image& dst, const bench_image& src)
{
    img::img_descriptor d = dst.d, s = src.d;
    (held == held_in_cache::destination ? d : s).planes[0].pitch = 0;
    return [state = std::shared_ptr(one_thread_state(mask)), d, s] {
        img_pipe::functions::transform_by_matrix_to_dst(*state, d, s);
    };
}

#endif

// The set's own table kernel for the pair; null when it has none.
call table_kernel(const img_pipe::kernel_set& set, const bench_image& dst, const bench_image& src)
{
    const img_pipe::table_kernel kernel =
        img_pipe::find_table_kernel({set}, img_pipe::key_of(dst.d), img_pipe::key_of(src.d));
    if (kernel == nullptr)
        return nullptr;
    return [kernel, &dst, &src] { kernel(dst.d, src.d); };
}

// ---- Comparisons ---------------------------------------------------------------

// Both sides' images, separate and at the same offset.
struct image_pair {
    bench_image ours_src, ours_dst, base_src, base_dst;
    image_pair(const char* src_format, const char* dst_format, int32_t w, int32_t h, int32_t dst_w, int32_t dst_h,
               int32_t offset)
        : ours_src(src_format, w, h, offset), ours_dst(dst_format, dst_w, dst_h, offset),
          base_src(src_format, w, h, offset), base_dst(dst_format, dst_w, dst_h, offset)
    {
    }
};

using make_side = std::function<call(const bench_image& dst, const bench_image& src)>;

struct comparison {
    std::string name; // path/ours_vs_baseline
    const char *src_format, *dst_format;
    int32_t w, h, dst_w, dst_h;
    make_side ours, baseline;
};

void run(benchmark::State& state, const comparison& c, int32_t offset)
{
    const image_pair images(c.src_format, c.dst_format, c.w, c.h, c.dst_w, c.dst_h, offset);
    const call ours = c.ours(images.ours_dst, images.ours_src);
    const call baseline = c.baseline(images.base_dst, images.base_src);
    if (!ours || !baseline)
        return state.SkipWithError("no kernel for the pair");
    run_interleaved(state, ours, baseline, c.w * static_cast<double>(c.h) * 1e-6);
}

std::vector<comparison> comparisons();

void register_all()
{
    for (const comparison& c : comparisons())
        for (const int32_t offset : offsets)
            benchmark::RegisterBenchmark((c.name + "/offset:" + std::to_string(offset)).c_str(),
                                         [c, offset](benchmark::State& s) { run(s, c, offset); })
                ->Unit(benchmark::kMillisecond);
}

// ---- Baselines -------------------------------------------------------------------

#ifdef ORV_BENCH_OPENCV
using img_pipe_bench::mat_of;

// cvtColor from the source (read as `src_type`, `rows` rows of the width)
// into the destination.
make_side opencv_cvt(int code, int src_type, int dst_type, bool i420 = false)
{
    return [=](const bench_image& dst, const bench_image& src) -> call {
        cv::setNumThreads(1);
        const cv::Mat s = i420 ? cv::Mat(src.d.height * 3 / 2, src.d.width, CV_8UC1, src.data())
                               : mat_of(src, src_type);
        cv::Mat d = mat_of(dst, dst_type);
        return [s, d, code]() mutable { cv::cvtColor(s, d, code); };
    };
}

// OpenCV's edge-aware demosaic of a 16-bit mosaic (three channels only)
// into a scratch BGR image, then BGR to BGRA: nearer the matrix demosaic's
// 5x5 neighbourhood than OpenCV's bilinear Bayer to BGRA.
make_side opencv_edge_aware16()
{
    return [](const bench_image& dst, const bench_image& src) -> call {
        cv::setNumThreads(1);
        const cv::Mat s = mat_of(src, CV_16UC1);
        cv::Mat d = mat_of(dst, CV_16UC4);
        auto bgr = std::make_shared<cv::Mat>(s.rows, s.cols, CV_16UC3);
        return [s, d, bgr]() mutable {
            cv::demosaicing(s, *bgr, cv::COLOR_BayerBG2BGR_EA);
            cv::cvtColor(*bgr, d, cv::COLOR_BGR2BGRA);
        };
    };
}

// The matrix path's work by OpenCV's fastest route (see opencv_matrix_route).
make_side opencv_matrix_path(bool gamma)
{
    return [gamma](const bench_image& dst, const bench_image& src) -> call {
        cv::setNumThreads(1);
        return img_pipe_bench::opencv_matrix_route(dst, src, colour_matrix, gamma ? gamma_value : 1.0f);
    };
}
#endif

#ifdef ORV_BENCH_HAVE_LIBYUV
make_side libyuv_yuy2()
{
    return [](const bench_image& dst, const bench_image& src) -> call {
        return [&dst, &src] {
            libyuv::YUY2ToARGB(src.data(), src.d.planes[0].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width,
                               dst.d.height);
        };
    };
}

make_side libyuv_i420()
{
    return [](const bench_image& dst, const bench_image& src) -> call {
        return [&dst, &src] {
            const img::img_descriptor& s = src.d;
            libyuv::I420ToARGB(s.planes[0].data, s.planes[0].pitch, s.planes[1].data, s.planes[1].pitch,
                               s.planes[2].data, s.planes[2].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width,
                               dst.d.height);
        };
    };
}

make_side libyuv_mono()
{
    return [](const bench_image& dst, const bench_image& src) -> call {
        return [&dst, &src] {
            libyuv::J400ToARGB(src.data(), src.d.planes[0].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width,
                               dst.d.height);
        };
    };
}
#endif

// The memory-bandwidth bounds of a conversion into the destination: its
// bytes copied from a second buffer of that size (as many bytes written as
// the conversion writes; four times the bytes it reads) and its bytes set
// (written only).
make_side memcpy_of_destination()
{
    return [](const bench_image& dst, const bench_image&) -> call {
        auto from = std::make_shared<std::vector<uint8_t>>(static_cast<std::size_t>(dst.d.size), uint8_t{7});
        return [&dst, from] { std::memcpy(dst.data(), from->data(), from->size()); };
    };
}

make_side memset_of_destination()
{
    return [](const bench_image& dst, const bench_image&) -> call {
        return [&dst] { std::memset(dst.data(), 7, static_cast<std::size_t>(dst.d.size)); };
    };
}

std::vector<comparison> comparisons()
{
    std::vector<comparison> out;
    for (const kernel_level& l : simd_levels()) {
        const std::string set = l.name;
        const img_pipe::kernel_set ks = l.set;
        const make_side kernel = [ks](const bench_image& d, const bench_image& s) { return table_kernel(ks, d, s); };
        const auto add = [&out](std::string name, const char* src, const char* dst, make_side ours, make_side base) {
            out.push_back({std::move(name), src, dst, width, height, width, height, std::move(ours), std::move(base)});
        };
#ifdef ORV_BENCH_OPENCV
        const uint32_t mask = l.mask;
        const make_side edge = [mask](const bench_image& d, const bench_image& s) { return edge_demosaic(mask, d, s); };
        const auto matrix = [mask](bool gamma) -> make_side {
            return [mask, gamma](const bench_image& d, const bench_image& s) {
                return matrix_pipeline(mask, gamma, d, s);
            };
        };
        const make_side demosaic16 = [mask](const bench_image& d, const bench_image& s) {
            return matrix_demosaic(mask, d, s);
        };
        add("rggb8_to_bgra8_edge/" + set + "_vs_opencv_BayerBG2BGRA", "RGGB", "BGR4", edge,
            opencv_cvt(cv::COLOR_BayerBG2BGRA, CV_8UC1, CV_8UC4));
        add("rggb8_to_bgra8_matrix_gamma/" + set + "_vs_opencv_cvtColor_transform_LUT", "RGGB", "BGR4", matrix(true),
            opencv_matrix_path(true));
        add("rggb8_to_bgra8_edge_colour_matrix/" + set + "_vs_opencv_cvtColor_transform", "RGGB", "BGR4", matrix(false),
            opencv_matrix_path(false));
        add("rg16_to_bgra16/" + set + "_vs_opencv_BayerBG2BGRA_16U", "RG16", "RGB6", demosaic16,
            opencv_cvt(cv::COLOR_BayerBG2BGRA, CV_16UC1, CV_16UC4));
        add("rg16_to_bgra16/" + set + "_vs_opencv_BayerBG2BGR_EA_16U_BGR2BGRA", "RG16", "RGB6", demosaic16,
            opencv_edge_aware16());
        for (const auto& [w, h] : {std::pair{large_width, large_height}, std::pair{cached_width, cached_height}})
            out.push_back({"rg16_to_bgra16_" + std::to_string(w) + "x" + std::to_string(h) + "/" + set +
                               "_vs_opencv_BayerBG2BGRA_16U",
                           "RG16", "RGB6", w, h, w, h, demosaic16, opencv_cvt(cv::COLOR_BayerBG2BGRA, CV_16UC1, CV_16UC4)});
        for (const auto& [w, h] : {std::pair{width, height}, std::pair{large_width, large_height}})
            for (const auto& [held, name] : {std::pair{held_in_cache::destination, "destination"},
                                             std::pair{held_in_cache::source, "source"}})
                out.push_back({"rg16_to_bgra16_memory_" + std::to_string(w) + "x" + std::to_string(h) + "/" + set +
                                   "_frame_vs_" + name + "_held_in_cache",
                               "RG16", "RGB6", w, h, w, h, demosaic16,
                               [mask, held](const bench_image& d, const bench_image& s) {
                                   return matrix_demosaic_held(mask, held, d, s);
                               }});
        add("yuy2_to_bgra8/" + set + "_vs_opencv_YUV2BGRA_YUY2", "YUY2", "BGR4", kernel,
            opencv_cvt(cv::COLOR_YUV2BGRA_YUY2, CV_8UC2, CV_8UC4));
        add("i420_to_bgra8/" + set + "_vs_opencv_YUV2BGRA_I420", "I420", "BGR4", kernel,
            opencv_cvt(cv::COLOR_YUV2BGRA_I420, CV_8UC1, CV_8UC4, true));
        add("mono8_to_bgra8/" + set + "_vs_opencv_GRAY2BGRA", "Y800", "BGR4", kernel,
            opencv_cvt(cv::COLOR_GRAY2BGRA, CV_8UC1, CV_8UC4));
#endif
#ifdef ORV_BENCH_HAVE_LIBYUV
        add("yuy2_to_bgra8/" + set + "_vs_libyuv_YUY2ToARGB", "YUY2", "BGR4", kernel, libyuv_yuy2());
        add("i420_to_bgra8/" + set + "_vs_libyuv_I420ToARGB", "I420", "BGR4", kernel, libyuv_i420());
        add("mono8_to_bgra8/" + set + "_vs_libyuv_J400ToARGB", "Y800", "BGR4", kernel, libyuv_mono());
#endif
        add("mono8_to_bgra8/" + set + "_vs_memcpy_of_bgra8_bytes", "Y800", "BGR4", kernel, memcpy_of_destination());
        add("mono8_to_bgra8/" + set + "_vs_memset_of_bgra8_bytes", "Y800", "BGR4", kernel, memset_of_destination());
        out.push_back({"polarization_adi8_2448x2048/" + set + "_vs_generic", "P180", "ADI1", pol_width, pol_height,
                       pol_width / 2, pol_height / 2, kernel,
                       [](const bench_image& d, const bench_image& s) {
                           return table_kernel(img_pipe::generic_kernel_set(), d, s);
                       }});
    }
    return out;
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
