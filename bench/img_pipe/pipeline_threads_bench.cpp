// Whole pipelines on several threads at 4096x3000 (frames far larger than the
// caches), each named by the route the pipeline takes, compared call by call
// (bench/support/interleaved.h) by the wall clock, since the work runs on the
// pool's threads:
// - "<route>/threads:N/ours_vs_opencv": our pipeline in N stripes against
//   OpenCV doing the same work on N threads (cv::setNumThreads);
// - "<route>/threads:N/ours_vs_ours_threads:1": our pipeline in N stripes
//   against itself on one thread ("ratio" is the speed-up).
// - "<route>/threads:N/ours_vs_memory_floor": our pipeline in N stripes
//   against the memory floor's streamed pass (below) on as many threads
//   ("ratio" below 1: how far the pipeline is from the floor).
// - "memory_floor/read1_<stored|streamed>4/threads:N/ours_vs_ours_threads:1":
//   the least any route of this shape can take: a pass that reads each
//   pixel's Bayer byte and writes its four BGRa bytes and computes nothing,
//   with ordinary or streaming stores, in N stripes through the same runner
//   and pool against itself on one thread. Its speed-up says how far the
//   machine's memory lets this work scale at all.
// Counters besides the interleaved ones: "ours_cpu_ms", the processor time
// of the whole process per call of ours (every thread; over "ours_ms" it says
// how many cores the call kept busy), and "load1", the machine's one-minute
// load average when the benchmark ended (the machine may be shared).
// Routes:
// - rggb8_to_bgra8/matrix_yuv_route_gamma: colour matrix and gamma through the
//   pipeline's entry; the pipeline takes the matrix demosaic into planar YUV,
//   the gamma table on its luma, then planar YUV to BGRa8. OpenCV: Bayer to
//   BGR, the 3x3 matrix, the gamma table, BGR to BGRA.
// - rggb8_to_bgra8/matrix_yuv_route_gamma_brightness_contrast_saturation: the
//   same route with brightness, contrast, saturation and hue on the planar
//   YUV as well (ours only, against itself on one thread).
// Run it on the best kernel set the processor has; the OpenCV baseline is
// optional (bench/img_pipe/install-baselines).
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/transform_params.h"
#include "img_pipe/transform_state.h"

#include "bench_images.h"
#include "cpu_clock.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

constexpr int32_t width = 4096;
constexpr int32_t height = 3000;
constexpr double megapixels = width * height * 1e-6;
constexpr int thread_counts[] = {1, 4, 8};

using img_pipe_bench::bench_image;

constexpr float gamma_value = 1.0f / 2.2f;
const float colour_matrix[9] = {1.40625f,   -0.203125f, -0.203125f, -0.203125f, 1.40625f,
                                -0.203125f, -0.203125f, -0.203125f, 1.40625f};

img_pipe::work_pool_ref bench_pool()
{
    static const img_pipe::work_pool_ref pool = [] {
        img_pipe::pool_create_params params;
        params.name = "bench";
        params.thread_count = 8;
        return img_pipe::create_work_pool(params);
    }();
    return pool;
}

img_pipe::transform_pipe_params route_params(int threads, bool adjustments)
{
    img_pipe::transform_pipe_params p;
    p.max_concurrency = static_cast<uint32_t>(threads);
    p.color_matrix_enable = 1;
    std::memcpy(p.color_matrix, colour_matrix, sizeof colour_matrix);
    p.gamma = gamma_value;
    if (adjustments) {
        p.brightness = 8;
        p.contrast = 16;
        p.saturation = 1.3f;
        p.hue = 0.05f;
    }
    return p;
}

// One pipeline state on the bench pool in at most `threads` stripes.
std::function<void()> our_pipeline(int threads, bool adjustments, const bench_image& dst, const bench_image& src)
{
    img_pipe::transform_state_create_params params;
    params.pool = bench_pool().get();
    params.use_pool = 1;
    params.use_max_concurrency = 1;
    params.max_concurrency = static_cast<uint32_t>(threads);
    params.create_lut_context = 1;
    std::shared_ptr<img_pipe::transform_state> state = img_pipe::create_transform_state(params);
    return [state, p = route_params(threads, adjustments), &dst, &src] {
        img_pipe::transform_result result;
        img_pipe::transform_pipe(*state, dst.d, src.d, p, result);
    };
}

// The floor's pass over one stripe: 16 source bytes a step, each written
// four times (SSE2, so that every machine runs it); rows of 4096 pixels in
// 64-byte aligned frames, so every store is aligned.
void read1_write4(const img::img_descriptor& dst, const img::img_descriptor& src, bool stream)
{
    for (int32_t y = 0; y < dst.height; ++y) {
        const uint8_t* s = src.planes[0].data + static_cast<std::ptrdiff_t>(y) * src.planes[0].pitch;
        auto* d = reinterpret_cast<__m128i*>(dst.planes[0].data + static_cast<std::ptrdiff_t>(y) * dst.planes[0].pitch);
        for (int32_t x = 0; x < dst.width; x += 16, d += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
            const __m128i lo = _mm_unpacklo_epi8(v, v), hi = _mm_unpackhi_epi8(v, v);
            const __m128i out[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                                    _mm_unpackhi_epi16(hi, hi)};
            for (int k = 0; k < 4; ++k) {
                if (stream)
                    _mm_stream_si128(d + k, out[k]);
                else
                    _mm_store_si128(d + k, out[k]);
            }
        }
    }
    _mm_sfence();
}

// The floor's pass on `threads` threads of the bench pool.
std::function<void()> memory_floor(int threads, bool stream, const bench_image& dst, const bench_image& src)
{
    return [threads, stream, &dst, &src] {
        const auto pass = [stream](const img::img_descriptor& d, const img::img_descriptor& s) {
            read1_write4(d, s, stream);
        };
        img_pipe::run_parallel(bench_pool().get(), static_cast<uint64_t>(threads),
                               img_pipe::parallel_dutil::func_instance<decltype(pass)>(pass), dst.d, src.d);
    };
}

// Times `ours` by the wall clock and the process's processor clock at once.
struct timed_ours {
    std::function<void()> work;
    double cpu_seconds = 0;
    void operator()()
    {
        const double before = orv_bench::process_cpu_seconds();
        work();
        cpu_seconds += orv_bench::process_cpu_seconds() - before;
    }
};

void report_extras(benchmark::State& state, const timed_ours& ours, int threads)
{
    // The untimed warm-up call of run_interleaved counts once more.
    const double calls = static_cast<double>(state.iterations()) + 1.0;
    state.counters["ours_cpu_ms"] = ours.cpu_seconds * 1e3 / calls;
    state.counters["threads"] = threads;
    double load[1] = {0};
    if (getloadavg(load, 1) == 1)
        state.counters["load1"] = load[0];
}

void ours_vs_one_thread(benchmark::State& state, int threads, bool adjustments)
{
    const bench_image src("RGGB", width, height), dst("BGR4", width, height), one_dst("BGR4", width, height);
    timed_ours ours{our_pipeline(threads, adjustments, dst, src)};
    const std::function<void()> one = our_pipeline(1, adjustments, one_dst, src);
    orv_bench::run_interleaved(state, ours, one, megapixels, &orv_bench::wall_seconds);
    report_extras(state, ours, threads);
}

void ours_vs_floor(benchmark::State& state, int threads)
{
    const bench_image src("RGGB", width, height), dst("BGR4", width, height), floor_dst("BGR4", width, height);
    timed_ours ours{our_pipeline(threads, false, dst, src)};
    const std::function<void()> floor = memory_floor(threads, true, floor_dst, src);
    orv_bench::run_interleaved(state, ours, floor, megapixels, &orv_bench::wall_seconds);
    report_extras(state, ours, threads);
}

void floor_vs_one_thread(benchmark::State& state, int threads, bool stream)
{
    const bench_image src("RGGB", width, height), dst("BGR4", width, height), one_dst("BGR4", width, height);
    timed_ours ours{memory_floor(threads, stream, dst, src)};
    const std::function<void()> one = memory_floor(1, stream, one_dst, src);
    orv_bench::run_interleaved(state, ours, one, megapixels, &orv_bench::wall_seconds);
    report_extras(state, ours, threads);
}

#ifdef ORV_BENCH_OPENCV
// The matrix route's work by OpenCV's fastest route, on `threads` threads.
std::function<void()> opencv_matrix_gamma(int threads, const bench_image& dst, const bench_image& src)
{
    return [threads, work = img_pipe_bench::opencv_matrix_route(dst, src, colour_matrix, gamma_value)] {
        cv::setNumThreads(threads);
        work();
    };
}

void ours_vs_opencv(benchmark::State& state, int threads)
{
    const bench_image src("RGGB", width, height), dst("BGR4", width, height), base_dst("BGR4", width, height);
    timed_ours ours{our_pipeline(threads, false, dst, src)};
    const std::function<void()> baseline = opencv_matrix_gamma(threads, base_dst, src);
    orv_bench::run_interleaved(state, ours, baseline, megapixels, &orv_bench::wall_seconds);
    report_extras(state, ours, threads);
}
#endif

void register_all()
{
    const std::string gamma_route = "rggb8_to_bgra8/matrix_yuv_route_gamma";
    const std::string adjusted_route = "rggb8_to_bgra8/matrix_yuv_route_gamma_brightness_contrast_saturation";
    for (const int threads : thread_counts) {
        const std::string t = "/threads:" + std::to_string(threads);
#ifdef ORV_BENCH_OPENCV
        benchmark::RegisterBenchmark((gamma_route + t + "/ours_vs_opencv").c_str(),
                                     [threads](benchmark::State& s) { ours_vs_opencv(s, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
#endif
        benchmark::RegisterBenchmark((gamma_route + t + "/ours_vs_memory_floor").c_str(),
                                     [threads](benchmark::State& s) { ours_vs_floor(s, threads); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        if (threads == 1)
            continue;
        for (const bool stream : {false, true})
            benchmark::RegisterBenchmark(
                (std::string("memory_floor/read1_") + (stream ? "streamed4" : "stored4") + t +
                 "/ours_vs_ours_threads:1")
                    .c_str(),
                [threads, stream](benchmark::State& s) { floor_vs_one_thread(s, threads, stream); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        for (const bool adjustments : {false, true})
            benchmark::RegisterBenchmark(
                ((adjustments ? adjusted_route : gamma_route) + t + "/ours_vs_ours_threads:1").c_str(),
                [threads, adjustments](benchmark::State& s) { ours_vs_one_thread(s, threads, adjustments); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
