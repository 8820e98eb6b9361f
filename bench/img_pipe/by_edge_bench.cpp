// Edge-directed demosaic of an RGGB image to BGR4 and BGR3 by the SSE and
// AVX2 kernels, on one core and striped on all cores, at 1920x1200 and
// 4096x3000; in the same run the memory bound (memcpy of the BGR4 bytes,
// also striped) and, when OpenCV is installed, its bilinear and edge-aware
// Bayer conversions as the baseline a user would otherwise pick.
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/parallel_run.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef ORV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using gds_helper::make_fourcc;

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using aligned_bytes = std::unique_ptr<uint8_t, free_deleter>;

aligned_bytes allocate(std::size_t bytes)
{
    return aligned_bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64 + 64)));
}

uint64_t all_cores()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// A source with texture in both directions, so both gradient branches run.
struct images {
    int32_t width, height, bpp;
    aligned_bytes src_storage, dst_storage;
    img::img_descriptor src{}, dst{};

    images(int32_t w, int32_t h, int32_t bytes_per_pixel, int32_t dst_offset)
        : width(w), height(h), bpp(bytes_per_pixel),
          src_storage(allocate(std::size_t(w) * h)), dst_storage(allocate(std::size_t(w) * h * bytes_per_pixel + 64))
    {
        uint32_t v = 12345;
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            v = v * 1103515245u + 12345u;
            src_storage.get()[i] = static_cast<uint8_t>(((i % w) * 3 + (i / w) * 5) + ((v >> 16) & 15));
        }
        std::memset(dst_storage.get(), 0, std::size_t(w) * h * bytes_per_pixel + 64);
        src.fourcc = make_fourcc("RGGB");
        src.width = w;
        src.height = h;
        src.size = w * h;
        src.planes[0] = {src_storage.get(), w};
        dst.fourcc = make_fourcc(bytes_per_pixel == 4 ? "BGR4" : "BGR3");
        dst.width = w;
        dst.height = h;
        dst.size = w * h * bytes_per_pixel;
        dst.planes[0] = {dst_storage.get() + dst_offset, w * bytes_per_pixel};
    }
};

img_pipe::work_pool_ref make_pool(uint64_t threads)
{
    img_pipe::pool_create_params params;
    params.name = "bench";
    params.thread_count = threads;
    return img_pipe::create_work_pool(params);
}

void finish(benchmark::State& state, int32_t w, int32_t h, int64_t bytes_per_pixel)
{
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * w * h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * bytes_per_pixel);
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * w * h / 1e6,
                                                benchmark::Counter::kIsRate);
}

void by_edge(benchmark::State& state, img_pipe::matrix_op kernel, bool avx2, int32_t bpp, int32_t dst_offset,
             int32_t w, int32_t h, uint64_t threads)
{
    const uint32_t need = avx2 ? (img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma)
                               : (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41);
    if ((img_pipe::cpu_feature_mask() & need) != need) {
        state.SkipWithError("processor lacks the instruction set");
        return;
    }
    images im(w, h, bpp, dst_offset);
    img_pipe::transform_params params;
    params.green_smoothing = 1;
    img_pipe::work_pool_ref pool = make_pool(threads);
    const auto run = [kernel, &params](const img::img_descriptor& dst, const img::img_descriptor& src) {
        kernel(dst, src, params);
    };
    const img_pipe::parallel_dutil::func_instance<decltype(run)> caller(run);
    for (auto _ : state) {
        if (threads == 1)
            kernel(im.dst, im.src, params);
        else
            img_pipe::run_parallel(pool.get(), threads, caller, im.dst, im.src);
        benchmark::ClobberMemory();
    }
    finish(state, w, h, 1 + bpp); // bytes read and written
}

// The memory bound: the BGR4 bytes copied once (read and written).
void bgr4_memcpy(benchmark::State& state, int32_t w, int32_t h, uint64_t threads)
{
    images a(w, h, 4, 0), b(w, h, 4, 0);
    img::img_descriptor src = a.dst, dst = b.dst;
    src.fourcc = dst.fourcc = make_fourcc("Y800");
    src.width = dst.width = w * 4;
    src.planes[0].pitch = dst.planes[0].pitch = w * 4;
    img_pipe::work_pool_ref pool = make_pool(threads);
    const auto copy = [](const img::img_descriptor& d, const img::img_descriptor& s) {
        std::memcpy(d.planes[0].data, s.planes[0].data, std::size_t(s.width) * s.height);
    };
    const img_pipe::parallel_dutil::func_instance<decltype(copy)> caller(copy);
    for (auto _ : state) {
        img_pipe::run_parallel(pool.get(), threads, caller, dst, src);
        benchmark::ClobberMemory();
    }
    finish(state, w, h, 8);
}

#ifdef ORV_BENCH_OPENCV
void opencv_bayer(benchmark::State& state, int code, int32_t bpp, int32_t w, int32_t h, uint64_t threads)
{
    images im(w, h, bpp, 0);
    cv::setNumThreads(static_cast<int>(threads));
    const cv::Mat src(h, w, CV_8UC1, im.src_storage.get());
    cv::Mat dst(h, w, bpp == 4 ? CV_8UC4 : CV_8UC3, im.dst_storage.get());
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(-1);
    finish(state, w, h, 1 + bpp);
}
#endif

struct size {
    int32_t w, h;
};
constexpr size sizes[] = {{1920, 1200}, {4096, 3000}};

void register_all()
{
    for (const size s : sizes)
        for (const uint64_t threads : {uint64_t{1}, all_cores()}) {
            const std::string suffix = "/" + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                       (threads == 1 ? "/one_core" : "/all_cores");
            const auto add = [&](const std::string& name, auto fn) {
                benchmark::RegisterBenchmark((name + suffix).c_str(), fn)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime();
            };
            const int32_t w = s.w, h = s.h;
            add("sse_bgr4", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8, false, 4, 0, w, h, threads);
            });
            add("avx2_bgr4", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8, true, 4, 0, w, h, threads);
            });
            add("sse_bgr4_unaligned_dst", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8, false, 4, 4, w, h, threads);
            });
            add("avx2_bgr4_unaligned_dst", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8, true, 4, 4, w, h, threads);
            });
            add("sse_bgr3", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_sse::by_edge_bgr3_from_bayer8, false, 3, 0, w, h, threads);
            });
            add("avx2_bgr3", [=](benchmark::State& st) {
                by_edge(st, &img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8, true, 3, 0, w, h, threads);
            });
            add("memcpy_bgr4_bytes", [=](benchmark::State& st) { bgr4_memcpy(st, w, h, threads); });
#ifdef ORV_BENCH_OPENCV
            add("opencv_BayerRG2BGRA", [=](benchmark::State& st) {
                opencv_bayer(st, cv::COLOR_BayerRG2BGRA, 4, w, h, threads);
            });
            add("opencv_BayerRG2BGR_EA", [=](benchmark::State& st) {
                opencv_bayer(st, cv::COLOR_BayerRG2BGR_EA, 3, w, h, threads);
            });
#endif
        }
}

const bool registered = (register_all(), true);

} // namespace
