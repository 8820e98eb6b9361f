// Each SIMD set's kernels against the peers a user would otherwise run,
// both as the peers dispatch themselves on this processor and restricted
// to the instructions of the set measured (a processor without AVX2 runs
// the SSE set, and the peers' SSE paths), call by call on one thread
// (bench/support/interleaved.h; thread CPU time; "ratio" is the peer's time
// over ours, above 1: ours is faster), at 1920x1200 and 4096x3000:
// - YUY2, UYVY and I420 to BGRa8 (table kernels) against libyuv's
//   YUY2ToARGB, UYVYToARGB and I420ToARGB, "libyuv_dispatched" with all of
//   libyuv's paths and "libyuv_<set>" with its flags masked to the set's
//   instructions (MaskCpuFlags, set for the benchmark's pairs);
// - the 8-bit matrix demosaic to BGR3 against OpenCV's edge-aware demosaic
//   (COLOR_BayerBG2BGR_EA), and the 16-bit one to BGRa16 against OpenCV's
//   16-bit bilinear Bayer to BGRA. OpenCV reads its restriction once, at
//   start: the counters "opencv_avx2" and "opencv_avx512" say whether it
//   may use AVX2 and AVX-512 in this run, and the context line
//   "opencv_cpu_features" is OpenCV's own report of its features (a
//   feature it was told to leave is marked there). Run it once as is
//   (OpenCV as dispatched) and once with
//   OPENCV_CPU_DISABLE=AVX,AVX2,FMA3,FP16,AVX512F,AVX512-COMMON,AVX512-SKX,
//   AVX512-CNL,AVX512-CLX,AVX512-ICL (OpenCV restricted to SSE: OpenCV 4.6's
//   own names, the AVX-512 groups with hyphens; it warns of a name it does
//   not know, such as AVX512_SKX, and keeps that feature on); the names say
//   which ("opencv_dispatched" or "opencv_restricted").
// Named "<pair>/<set>_vs_<peer>/<size>". Run it pinned to one core
// (taskset -c N); the peers are optional (bench/img_pipe/install-baselines).
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_params.h"

#include "bench_images.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using img_pipe_bench::bench_image;

struct frame_size {
    int32_t w, h;
};
[[maybe_unused]] constexpr frame_size sizes[] = {{1920, 1200}, {4096, 3000}};

struct kernel_level {
    const char* name;
    img_pipe::kernel_set set;
    int libyuv_mask; // libyuv's flags of the set's instructions
};

std::vector<kernel_level> runnable_levels()
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    const uint32_t sse = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    const uint32_t avx2 = sse | img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    std::vector<kernel_level> out;
#ifdef ORV_BENCH_HAVE_LIBYUV
    const int libyuv_sse = libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                           libyuv::kCpuHasSSSE3 | libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 | libyuv::kCpuHasERMS;
    const int libyuv_avx2 = libyuv_sse | libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2 | libyuv::kCpuHasFMA3 |
                            libyuv::kCpuHasF16C;
#else
    const int libyuv_sse = 0, libyuv_avx2 = 0;
#endif
    if ((have & sse) == sse)
        out.push_back({"sse", img_pipe::sse_kernel_set(), libyuv_sse});
    if ((have & avx2) == avx2)
        out.push_back({"avx2", img_pipe::avx2_kernel_set(), libyuv_avx2});
    return out;
}

[[maybe_unused]] std::string size_name(frame_size s)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h);
}

[[maybe_unused]] void register_benchmark(const std::string& name, std::function<void(benchmark::State&)> run)
{
    benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& s) { run(s); })
        ->Unit(benchmark::kMillisecond);
}

#ifdef ORV_BENCH_HAVE_LIBYUV
using libyuv_call = void (*)(const bench_image& dst, const bench_image& src);

void libyuv_yuy2(const bench_image& dst, const bench_image& src)
{
    libyuv::YUY2ToARGB(src.data(), src.d.planes[0].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width,
                       dst.d.height);
}

void libyuv_uyvy(const bench_image& dst, const bench_image& src)
{
    libyuv::UYVYToARGB(src.data(), src.d.planes[0].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width,
                       dst.d.height);
}

void libyuv_i420(const bench_image& dst, const bench_image& src)
{
    const img::img_descriptor& s = src.d;
    libyuv::I420ToARGB(s.planes[0].data, s.planes[0].pitch, s.planes[1].data, s.planes[1].pitch, s.planes[2].data,
                       s.planes[2].pitch, dst.data(), dst.d.planes[0].pitch, dst.d.width, dst.d.height);
}

void yuv_vs_libyuv(benchmark::State& state, const img_pipe::kernel_set& set, const char* src_format,
                   libyuv_call peer, int peer_flags, frame_size size)
{
    const bench_image src(src_format, size.w, size.h), ours_dst("BGR4", size.w, size.h),
        peer_dst("BGR4", size.w, size.h);
    const img_pipe::table_kernel kernel =
        img_pipe::find_table_kernel({set}, img_pipe::key_of(ours_dst.d), img_pipe::key_of(src.d));
    if (kernel == nullptr)
        return state.SkipWithError("no kernel for the pair");
    // libyuv tests its flags on every call; ours never calls it, so the
    // mask holds for the pairs (-1: every path libyuv has).
    libyuv::MaskCpuFlags(peer_flags);
    orv_bench::run_interleaved(
        state, [&] { kernel(ours_dst.d, src.d); }, [&] { peer(peer_dst, src); },
        size.w * static_cast<double>(size.h) * 1e-6);
    libyuv::MaskCpuFlags(-1);
}

void register_libyuv(const kernel_level& l)
{
    struct pair {
        const char* name;
        const char* src;
        libyuv_call peer;
        const char* peer_name;
    };
    const pair pairs[] = {{"yuy2_to_bgra8", "YUY2", libyuv_yuy2, "YUY2ToARGB"},
                          {"uyvy_to_bgra8", "UYVY", libyuv_uyvy, "UYVYToARGB"},
                          {"i420_to_bgra8", "I420", libyuv_i420, "I420ToARGB"}};
    for (const pair& p : pairs)
        for (const frame_size size : sizes)
            for (const auto& [peer_level, flags] :
                 {std::pair<std::string, int>{"dispatched", -1}, std::pair<std::string, int>{l.name, l.libyuv_mask}})
                register_benchmark(std::string(p.name) + "/" + l.name + "_vs_libyuv_" + peer_level + "_" +
                                       p.peer_name + "/" + size_name(size),
                                   [set = l.set, p, flags, size](benchmark::State& s) {
                                       yuv_vs_libyuv(s, set, p.src, p.peer, flags, size);
                                   });
}
#endif

#ifdef ORV_BENCH_OPENCV
const char* opencv_level()
{
    return std::getenv("OPENCV_CPU_DISABLE") != nullptr ? "restricted" : "dispatched";
}

void demosaic_vs_opencv(benchmark::State& state, const img_pipe::kernel_set& set, bool sixteen, frame_size size)
{
    const char* mosaic = sixteen ? "RG16" : "RGGB";
    const char* out = sixteen ? "RGB6" : "BGR3";
    const bench_image src(mosaic, size.w, size.h), ours_dst(out, size.w, size.h), peer_dst(out, size.w, size.h);
    const img_pipe::matrix_op kernel = set.get_matrix_op(img_pipe::key_of(ours_dst.d), img_pipe::key_of(src.d));
    if (kernel == nullptr)
        return state.SkipWithError("no matrix kernel for the pair");
    cv::setNumThreads(1);
    const cv::Mat s = img_pipe_bench::mat_of(src, sixteen ? CV_16UC1 : CV_8UC1);
    cv::Mat d = img_pipe_bench::mat_of(peer_dst, sixteen ? CV_16UC4 : CV_8UC3);
    const int code = sixteen ? cv::COLOR_BayerBG2BGRA : cv::COLOR_BayerBG2BGR_EA;
    const img_pipe::transform_params neutral;
    orv_bench::run_interleaved(
        state, [&] { kernel(ours_dst.d, src.d, neutral); }, [&] { cv::cvtColor(s, d, code); },
        size.w * static_cast<double>(size.h) * 1e-6);
    state.counters["opencv_avx2"] = cv::checkHardwareSupport(CV_CPU_AVX2) ? 1 : 0;
    state.counters["opencv_avx512"] =
        cv::checkHardwareSupport(CV_CPU_AVX_512F) || cv::checkHardwareSupport(CV_CPU_AVX512_SKX) ? 1 : 0;
}

void register_opencv(const kernel_level& l)
{
    for (const frame_size size : sizes) {
        const std::string peer = std::string("_vs_opencv_") + opencv_level();
        register_benchmark("rggb8_to_bgr8_matrix/" + std::string(l.name) + peer + "_BayerBG2BGR_EA/" + size_name(size),
                           [set = l.set, size](benchmark::State& s) { demosaic_vs_opencv(s, set, false, size); });
        register_benchmark("rg16_to_bgra16/" + std::string(l.name) + peer + "_BayerBG2BGRA_16U/" + size_name(size),
                           [set = l.set, size](benchmark::State& s) { demosaic_vs_opencv(s, set, true, size); });
    }
}
#endif

void register_all()
{
#ifdef ORV_BENCH_OPENCV
    benchmark::AddCustomContext("opencv_cpu_features", cv::getCPUFeaturesLine());
#endif
    for (const kernel_level& l : runnable_levels()) {
#ifdef ORV_BENCH_HAVE_LIBYUV
        register_libyuv(l);
#endif
#ifdef ORV_BENCH_OPENCV
        register_opencv(l);
#endif
        (void)l;
    }
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
