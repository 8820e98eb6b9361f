// The conversions users feel most, each on every kernel set this processor
// has (named "path/set") and, in the same run, against the libraries a user
// would otherwise pick (named "path/library_function"), one thread,
// 1920x1200 unless said, in megapixels per second ("MP/s"):
// - Bayer RG8 to BGRa8 by the default edge-directed path and by the
//   coefficient-matrix path (the one colour adjustment, gamma, sharpening or
//   I420 output select), against OpenCV's bilinear Bayer conversion and
//   against OpenCV doing the matrix path's work: Bayer to BGR, a 3x3 colour
//   matrix (cv::transform), then a gamma table (cv::LUT);
// - Bayer RG16 to BGRa16 against OpenCV's 16-bit Bayer to BGRA and to BGR;
// - YUY2 and I420 to BGRa8 against libyuv and OpenCV;
// - Mono8 to BGRa8 against OpenCV and libyuv;
// - 8-bit polarization angle/degree/intensity at 2448x2048 on every set.
// Rates are per CPU second of the one thread; with repetitions every
// benchmark also reports the least time ("_min") and the highest rate
// ("_max"): run it pinned to one core (taskset -c N) with
// --benchmark_repetitions=N on a shared machine, where other processes
// inflate single runs.
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_state.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1200;
constexpr int32_t pol_width = 2448;
constexpr int32_t pol_height = 2048;

using img_pipe_bench::bench_image;
using img_pipe_bench::count_megapixels;
using img_pipe_bench::fcc;

// Contention only ever adds time: the least time of the repetitions
// ("_min", time columns) and the highest rate ("_max", the MP/s column) are
// the figures to compare.
double least(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double most(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

benchmark::internal::Benchmark* with_extremes(benchmark::internal::Benchmark* b)
{
    return b->ComputeStatistics("min", least)->ComputeStatistics("max", most);
}

struct kernel_level {
    const char* name;
    uint32_t mask; // the cpu_level_mask that limits the pipeline to this set and the ones below
    img_pipe::kernel_set set;
};

// Every set this processor runs, lowest first.
std::vector<kernel_level> levels()
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    const uint32_t sse = img_pipe::cpu_generic | img_pipe::cpu_ssse3 | img_pipe::cpu_sse41 | img_pipe::cpu_sse42;
    const uint32_t avx2 = sse | img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    std::vector<kernel_level> out{{"generic", img_pipe::cpu_generic, img_pipe::generic_kernel_set()}};
    if ((have & (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41)) == (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41))
        out.push_back({"sse", sse, img_pipe::sse_kernel_set()});
    if ((have & avx2) == avx2)
        out.push_back({"avx2", avx2, img_pipe::avx2_kernel_set()});
    return out;
}

// ---- Demosaic paths through the pipeline's steps, one stripe ---------------

enum class demosaic_path { edge, matrix };

void demosaic(benchmark::State& state, demosaic_path path, uint32_t mask, const char* dst_format,
              const char* src_format)
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 1;
    auto transform = img_pipe::create_transform_state(params);
    img_pipe::transform_pipe_params pipe;
    pipe.cpu_level_mask = mask;
    pipe.max_concurrency = 1;
    transform->select_kernels(pipe);
    const bench_image src(src_format, width, height), dst(dst_format, width, height);
    const img_filter::transform::transform_params p;
    for (auto _ : state) {
        if (path == demosaic_path::edge)
            img_pipe::functions::transform_by_edge_to_dst(*transform, dst.d, src.d, p);
        else
            img_pipe::functions::transform_by_matrix_to_dst(*transform, dst.d, src.d, p);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, width, height);
}

// ---- Two-image kernels, the set's own answer for the pair -------------------

void convert(benchmark::State& state, const img_pipe::kernel_set& set, const char* dst_format, const char* src_format,
             int32_t w, int32_t h, int32_t dst_w, int32_t dst_h)
{
    const bench_image src(src_format, w, h), dst(dst_format, dst_w, dst_h);
    const img_pipe::image_key dk = img_pipe::key_of(dst.d), sk = img_pipe::key_of(src.d);
    const img_pipe::table_kernel kernel = img_pipe::find_table_kernel({set}, dk, sk);
    if (kernel == nullptr)
        return state.SkipWithError("the set has no kernel for the pair");
    for (auto _ : state) {
        kernel(dst.d, src.d);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, w, h);
}

void register_sets()
{
    for (const kernel_level& l : levels()) {
        const std::string set = std::string("/") + l.name;
        const uint32_t mask = l.mask;
        with_extremes(benchmark::RegisterBenchmark(("rggb8_to_bgra8_edge" + set).c_str(), [mask](benchmark::State& s) {
            demosaic(s, demosaic_path::edge, mask, "BGR4", "RGGB");
        }));
        with_extremes(benchmark::RegisterBenchmark(("rggb8_to_bgra8_matrix" + set).c_str(), [mask](benchmark::State& s) {
            demosaic(s, demosaic_path::matrix, mask, "BGR4", "RGGB");
        }));
        with_extremes(benchmark::RegisterBenchmark(("rg16_to_bgra16_matrix" + set).c_str(), [mask](benchmark::State& s) {
            demosaic(s, demosaic_path::matrix, mask, "RGB6", "RG16");
        }));
        const img_pipe::kernel_set ks = l.set;
        const struct {
            const char* name;
            const char *dst, *src;
        } pairs[] = {{"yuy2_to_bgra8", "BGR4", "YUY2"}, {"i420_to_bgra8", "BGR4", "I420"}, {"mono8_to_bgra8", "BGR4", "Y800"}};
        for (const auto& p : pairs) {
            const char *dst = p.dst, *src = p.src;
            with_extremes(benchmark::RegisterBenchmark((std::string(p.name) + set).c_str(), [ks, dst, src](benchmark::State& s) {
                convert(s, ks, dst, src, width, height, width, height);
            }));
        }
        with_extremes(benchmark::RegisterBenchmark(("polarization_adi8_2448x2048" + set).c_str(), [ks](benchmark::State& s) {
            convert(s, ks, "ADI1", "P180", pol_width, pol_height, pol_width / 2, pol_height / 2);
        })->Unit(benchmark::kMillisecond));
    }
}

[[maybe_unused]] const bool registered = (register_sets(), true);

// ---- Baselines ---------------------------------------------------------------

#ifdef ORV_BENCH_OPENCV
// PFNC's "RGGB" (red first) is OpenCV's "BayerBG" naming.
void opencv_bayer(benchmark::State& state, int code, int depth, int channels)
{
    cv::setNumThreads(1);
    img_pipe_bench::run_opencv_bayer(state, code, depth, channels, width, height);
}

// The matrix path's work done with OpenCV: bilinear Bayer to BGR, a 3x3
// colour matrix, a gamma table.
void opencv_matrix_pipeline(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Mat src(height, width, CV_8UC1);
    cv::randu(src, 0, 255);
    cv::Mat bgr(height, width, CV_8UC3), mixed(height, width, CV_8UC3), out(height, width, CV_8UC3);
    const cv::Matx33f matrix(1.40625f, -0.203125f, -0.203125f, -0.203125f, 1.40625f, -0.203125f, -0.203125f,
                             -0.203125f, 1.40625f);
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, 1.0 / 2.2));
    for (auto _ : state) {
        cv::cvtColor(src, bgr, cv::COLOR_BayerBG2BGR);
        cv::transform(bgr, mixed, matrix);
        cv::LUT(mixed, lut, out);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, width, height);
}

void opencv_convert(benchmark::State& state, const char* src_format, int code, int dst_channels)
{
    cv::setNumThreads(1);
    const bench_image src(src_format, width, height);
    const bool i420 = src_format[0] == 'I';
    const cv::Mat s = i420 ? cv::Mat(height * 3 / 2, width, CV_8UC1, src.data())
                    : src_format[0] == 'Y' && src_format[1] == 'U' ? cv::Mat(height, width, CV_8UC2, src.data())
                                                                   : cv::Mat(height, width, CV_8UC1, src.data());
    cv::Mat d(height, width, CV_MAKETYPE(CV_8U, dst_channels));
    img_pipe_bench::run_cvt_color(state, s, d, code, width, height);
}
#endif

#ifdef ORV_BENCH_HAVE_LIBYUV
void libyuv_yuy2(benchmark::State& state)
{
    const bench_image src("YUY2", width, height), dst("BGR4", width, height);
    for (auto _ : state) {
        libyuv::YUY2ToARGB(src.data(), 2 * width, dst.data(), 4 * width, width, height);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, width, height);
}

void libyuv_i420(benchmark::State& state)
{
    const bench_image src("I420", width, height), dst("BGR4", width, height);
    const img::img_descriptor& s = src.d;
    for (auto _ : state) {
        libyuv::I420ToARGB(s.planes[0].data, s.planes[0].pitch, s.planes[1].data, s.planes[1].pitch, s.planes[2].data,
                           s.planes[2].pitch, dst.data(), 4 * width, width, height);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, width, height);
}

void libyuv_mono(benchmark::State& state)
{
    const bench_image src("Y800", width, height), dst("BGR4", width, height);
    for (auto _ : state) {
        libyuv::J400ToARGB(src.data(), width, dst.data(), 4 * width, width, height);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, width, height);
}
#endif

// Named "path/library_function", next to the sets' figures of the path.
void register_baselines()
{
    // Unused where neither baseline is built in.
    [[maybe_unused]] auto add = [](const char* name, auto fn) { with_extremes(benchmark::RegisterBenchmark(name, fn)); };
#ifdef ORV_BENCH_OPENCV
    add("rggb8_to_bgra8/opencv_BayerBG2BGRA",
        [](benchmark::State& s) { opencv_bayer(s, cv::COLOR_BayerBG2BGRA, CV_8U, 4); });
    add("rggb8_to_bgra8_matrix/opencv_cvtColor_transform_LUT", opencv_matrix_pipeline);
    add("rg16_to_bgra16/opencv_BayerBG2BGRA_16U",
        [](benchmark::State& s) { opencv_bayer(s, cv::COLOR_BayerBG2BGRA, CV_16U, 4); });
    add("rg16_to_bgra16/opencv_BayerBG2BGR_16U",
        [](benchmark::State& s) { opencv_bayer(s, cv::COLOR_BayerBG2BGR, CV_16U, 3); });
    add("yuy2_to_bgra8/opencv_YUV2BGRA_YUY2",
        [](benchmark::State& s) { opencv_convert(s, "YUY2", cv::COLOR_YUV2BGRA_YUY2, 4); });
    add("i420_to_bgra8/opencv_YUV2BGRA_I420",
        [](benchmark::State& s) { opencv_convert(s, "I420", cv::COLOR_YUV2BGRA_I420, 4); });
    add("mono8_to_bgra8/opencv_GRAY2BGRA", [](benchmark::State& s) { opencv_convert(s, "Y800", cv::COLOR_GRAY2BGRA, 4); });
#endif
#ifdef ORV_BENCH_HAVE_LIBYUV
    add("yuy2_to_bgra8/libyuv_YUY2ToARGB", libyuv_yuy2);
    add("i420_to_bgra8/libyuv_I420ToARGB", libyuv_i420);
    add("mono8_to_bgra8/libyuv_J400ToARGB", libyuv_mono);
#endif
}

[[maybe_unused]] const bool baselines_registered = (register_baselines(), true);

} // namespace
