// Demosaics of the generic kernel set only (the pipeline is limited to it,
// whatever the processor offers; every name and label says "generic") at 1920x1200
// in megapixels per second, on one thread and striped on all hardware
// threads: 8-bit RGGB into BGR4 through the edge and the matrix paths,
// 16-bit RGGB into BGR4 through the matrix path; OpenCV's Bayer conversions
// of the same sizes in the same run when it is installed. The vector sets'
// figures are in paths_bench.cpp and by_edge_bench.cpp.
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/transform_state.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1200;

using img_pipe_bench::fcc;

enum class path { edge, matrix };

void demosaic(benchmark::State& state, path which, const char* dst_format, const char* src_format)
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = static_cast<uint32_t>(state.range(0));
    auto transform = img_pipe::create_transform_state(params);
    img_pipe::transform_pipe_params pipe;
    pipe.cpu_level_mask = img_pipe::cpu_generic; // the generic set alone
    transform->select_kernels(pipe);
    std::vector<uint8_t> src(static_cast<std::size_t>(img_pipe::img_size(fcc(src_format), width, height)));
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<uint8_t>(i * 131 >> 3);
    std::vector<uint8_t> dst(static_cast<std::size_t>(img_pipe::img_size(fcc(dst_format), width, height)));
    const img::img_descriptor s = img::make_img_descriptor(fcc(src_format), width, height,
                                                           static_cast<int32_t>(src.size()), src.data());
    const img::img_descriptor d = img::make_img_descriptor(fcc(dst_format), width, height,
                                                           static_cast<int32_t>(dst.size()), dst.data());
    const img_filter::transform::transform_params p;
    for (auto _ : state) {
        if (which == path::edge)
            img_pipe::functions::transform_by_edge_to_dst(*transform, d, s, p);
        else
            img_pipe::functions::transform_by_matrix_to_dst(*transform, d, s, p);
        benchmark::ClobberMemory();
    }
    state.SetLabel("generic set");
    img_pipe_bench::count_megapixels(state, width, height);
}

#ifdef ORV_BENCH_OPENCV
// cvtColor with `code` from a one-channel mosaic of `depth` into `channels`.
void opencv_bayer(benchmark::State& state, int code, int depth, int channels)
{
    cv::setNumThreads(static_cast<int>(state.range(0)));
    img_pipe_bench::run_opencv_bayer(state, code, depth, channels, width, height);
    cv::setNumThreads(-1);
}
#endif

const int64_t all_threads = std::max<int64_t>(std::thread::hardware_concurrency(), 1);

BENCHMARK_CAPTURE(demosaic, rggb8_to_bgr4_edge/generic, path::edge, "BGR4", "RGGB")
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();
BENCHMARK_CAPTURE(demosaic, rggb8_to_bgr4_matrix/generic, path::matrix, "BGR4", "RGGB")
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();
BENCHMARK_CAPTURE(demosaic, rggb16_to_bgr4_matrix/generic, path::matrix, "BGR4", "RG16")
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();

#ifdef ORV_BENCH_OPENCV
BENCHMARK_CAPTURE(opencv_bayer, opencv_rggb8_to_bgra, cv::COLOR_BayerRG2BGRA, CV_8U, 4)
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();
BENCHMARK_CAPTURE(opencv_bayer, opencv_rggb8_to_bgr_edge_aware, cv::COLOR_BayerRG2BGR_EA, CV_8U, 3)
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();
BENCHMARK_CAPTURE(opencv_bayer, opencv_rggb16_to_bgr, cv::COLOR_BayerRG2BGR, CV_16U, 3)
    ->Arg(1)
    ->Arg(all_threads)
    ->UseRealTime();
#endif

} // namespace
