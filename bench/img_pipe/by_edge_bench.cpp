// Edge-directed demosaic of an RGGB image by the SSE and AVX2 kernels, each
// figure a comparison in one process, call by call (bench/support/
// interleaved.h; "ratio" is the other side's time over the kernel's, above
// 1: the kernel is faster):
// - "<set>_bgr4/offset:N_vs_aligned": source and destination N bytes past a
//   cache line against both at a line (one core, 1920x1200 and 4096x3000):
//   the kernel's speed should not depend on where a consumer's buffer
//   starts;
// - "<set>_<layout>_vs_<other>/<size>/<cores>": against the memory bound
//   (memcpy of the BGR4 bytes) and, when OpenCV is installed, its bilinear
//   and edge-aware Bayer conversions, at 1920x1200 and 4096x3000, on one
//   core (thread CPU time) and striped on all cores (wall time).
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/parallel_run.h"

#include "gds_helper/fourcc.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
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
using orv_bench::run_interleaved;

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

// A source with texture in both directions, so both gradient branches run,
// and its destination, each in a block with a spare cache line so that the
// same pages hold the images at any offset past a line up to 63 (the
// offset comparisons use one block for both sides: no difference of page
// size or placement between them).
struct images {
    int32_t width, height, bpp;
    aligned_bytes src_storage, dst_storage;
    img::img_descriptor src{}, dst{};

    images(int32_t w, int32_t h, int32_t bytes_per_pixel, int32_t offset)
        : width(w), height(h), bpp(bytes_per_pixel), src_storage(allocate(std::size_t(w) * h + 64)),
          dst_storage(allocate(std::size_t(w) * h * bytes_per_pixel + 64))
    {
        uint32_t v = 12345;
        for (std::size_t i = 0; i < std::size_t(w) * h + 64; ++i) {
            v = v * 1103515245u + 12345u;
            src_storage.get()[i] = static_cast<uint8_t>(((i % w) * 3 + (i / w) * 5) + ((v >> 16) & 15));
        }
        std::memset(dst_storage.get(), 0, std::size_t(w) * h * bytes_per_pixel + 64);
        src.fourcc = make_fourcc("RGGB");
        src.width = w;
        src.height = h;
        src.size = w * h;
        dst.fourcc = make_fourcc(bytes_per_pixel == 4 ? "BGR4" : "BGR3");
        dst.width = w;
        dst.height = h;
        dst.size = w * h * bytes_per_pixel;
        move_to(offset);
    }

    void move_to(int32_t offset)
    {
        src.planes[0] = {src_storage.get() + offset, width};
        dst.planes[0] = {dst_storage.get() + offset, width * bpp};
    }
};

img_pipe::work_pool_ref make_pool(uint64_t threads)
{
    img_pipe::pool_create_params params;
    params.name = "bench";
    params.thread_count = threads;
    return img_pipe::create_work_pool(params);
}

bool has_set(bool avx2)
{
    const uint32_t need = avx2 ? (img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma)
                               : (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41);
    return (img_pipe::cpu_feature_mask() & need) == need;
}

using call = std::function<void()>;

// The kernel on the images, on the calling thread or striped over a pool
// of `threads`.
call by_edge(img_pipe::matrix_op kernel, const img::img_descriptor& dst, const img::img_descriptor& src,
             uint64_t threads)
{
    img_pipe::transform_params params;
    params.green_smoothing = 1;
    if (threads == 1)
        return [kernel, params, dst, src] { kernel(dst, src, params); };
    auto pool = std::make_shared<img_pipe::work_pool_ref>(make_pool(threads));
    return [kernel, params, dst, src, pool, threads] {
        const auto run = [kernel, &params](const img::img_descriptor& d, const img::img_descriptor& s) {
            kernel(d, s, params);
        };
        const img_pipe::parallel_dutil::func_instance<decltype(run)> caller(run);
        img_pipe::run_parallel(pool->get(), threads, caller, dst, src);
    };
}

// The memory bound: the BGR4 bytes of the images copied once (read and
// written), striped like the kernel.
call bgr4_memcpy(const images& im, uint64_t threads)
{
    auto from = std::make_shared<images>(im.width, im.height, 4, 0);
    img::img_descriptor src = from->dst, dst = im.dst;
    src.fourcc = dst.fourcc = make_fourcc("Y800");
    src.width = dst.width = im.width * 4;
    src.planes[0].pitch = dst.planes[0].pitch = im.width * 4;
    auto pool = std::make_shared<img_pipe::work_pool_ref>(make_pool(threads));
    return [from, src, dst, pool, threads] {
        const auto copy = [](const img::img_descriptor& d, const img::img_descriptor& s) {
            std::memcpy(d.planes[0].data, s.planes[0].data, std::size_t(s.width) * s.height);
        };
        const img_pipe::parallel_dutil::func_instance<decltype(copy)> caller(copy);
        img_pipe::run_parallel(pool->get(), threads, caller, dst, src);
    };
}

#ifdef ORV_BENCH_OPENCV
call opencv_bayer(int code, const images& im, uint64_t threads)
{
    const cv::Mat src(im.height, im.width, CV_8UC1, im.src.planes[0].data);
    cv::Mat dst(im.height, im.width, im.bpp == 4 ? CV_8UC4 : CV_8UC3, im.dst.planes[0].data);
    return [src, dst, code, threads]() mutable {
        cv::setNumThreads(static_cast<int>(threads));
        cv::cvtColor(src, dst, code);
    };
}
#endif

struct size {
    int32_t w, h;
};
constexpr size sizes[] = {{1920, 1200}, {4096, 3000}};

struct kernel_under_test {
    const char* name;
    img_pipe::matrix_op kernel;
    bool avx2;
    int32_t bpp;
};

const kernel_under_test kernels[] = {
    {"sse_bgr4", &img_pipe::kernels_sse::by_edge_bgr4_from_bayer8, false, 4},
    {"avx2_bgr4", &img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8, true, 4},
    {"sse_bgr3", &img_pipe::kernels_sse::by_edge_bgr3_from_bayer8, false, 3},
    {"avx2_bgr3", &img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8, true, 3},
};

// The kernel at `offset` against itself on images at a cache line, both in
// the same blocks.
void offset_against_aligned(benchmark::State& state, const kernel_under_test& k, int32_t offset, size s)
{
    if (!has_set(k.avx2))
        return state.SkipWithError("processor lacks the instruction set");
    images im(s.w, s.h, k.bpp, offset);
    const img::img_descriptor moved_src = im.src, moved_dst = im.dst;
    im.move_to(0);
    run_interleaved(state, by_edge(k.kernel, moved_dst, moved_src, 1), by_edge(k.kernel, im.dst, im.src, 1),
                    s.w * s.h * 1e-6);
}

using make_other = std::function<call(const images&, uint64_t threads)>;

void against(benchmark::State& state, const kernel_under_test& k, const make_other& other, size s, uint64_t threads)
{
    if (!has_set(k.avx2))
        return state.SkipWithError("processor lacks the instruction set");
    const images ours(s.w, s.h, k.bpp, 0), theirs(s.w, s.h, k.bpp, 0);
    run_interleaved(state, by_edge(k.kernel, ours.dst, ours.src, threads), other(theirs, threads), s.w * s.h * 1e-6,
                    threads == 1 ? &orv_bench::thread_cpu_seconds : &orv_bench::wall_seconds);
}

void register_all()
{
    for (const kernel_under_test& k : kernels) {
        if (k.bpp != 4)
            continue;
        for (const size s : sizes)
            for (const int32_t offset : {16, 32, 48, 4, 1})
                benchmark::RegisterBenchmark((std::string(k.name) + "/offset:" + std::to_string(offset) + "_vs_aligned/" +
                                              std::to_string(s.w) + "x" + std::to_string(s.h) + "/one_core")
                                                 .c_str(),
                                             [&k, offset, s](benchmark::State& st) { offset_against_aligned(st, k, offset, s); })
                    ->Unit(benchmark::kMicrosecond);
    }
    struct other {
        const char* name;
        int32_t bpp;
        make_other make;
    };
    std::vector<other> others = {{"memcpy_bgr4_bytes", 4, &bgr4_memcpy}};
#ifdef ORV_BENCH_OPENCV
    others.push_back({"opencv_BayerRG2BGRA", 4, [](const images& im, uint64_t t) {
                          return opencv_bayer(cv::COLOR_BayerRG2BGRA, im, t);
                      }});
    others.push_back({"opencv_BayerRG2BGR_EA", 3, [](const images& im, uint64_t t) {
                          return opencv_bayer(cv::COLOR_BayerRG2BGR_EA, im, t);
                      }});
#endif
    for (const size s : sizes)
        for (const uint64_t threads : {uint64_t{1}, all_cores()})
            for (const kernel_under_test& k : kernels)
                for (const other& o : others) {
                    if (o.bpp != k.bpp)
                        continue;
                    const std::string name = std::string(k.name) + "_vs_" + o.name + "/" + std::to_string(s.w) +
                                             "x" + std::to_string(s.h) + (threads == 1 ? "/one_core" : "/all_cores");
                    const make_other make = o.make;
                    benchmark::RegisterBenchmark(name.c_str(), [&k, make, s, threads](benchmark::State& st) {
                        against(st, k, make, s, threads);
                    })->Unit(benchmark::kMicrosecond);
                }
}

const bool registered = (register_all(), true);

} // namespace
