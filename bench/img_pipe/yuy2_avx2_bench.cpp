// YUY2 to BGRa8 by the AVX2 set's kernel against libyuv's YUY2ToARGB, call
// by call on one thread (bench/support/interleaved.h; thread CPU time;
// "ratio" is libyuv's time over ours, above 1: ours is faster), at six
// sizes: 320x240 and 640x480 (source and destination in the core's
// second-level cache: the kernel's own speed), 1920x1200 (in the last-level
// cache of a large processor), and 2448x2048, 3840x2160 and 4096x3000
// (destinations of 20 to 49 MB: the memory's speed, or the last-level
// cache's on a processor with a larger one; the kernel streams destinations
// of at least streamed_bgr4_bytes(), the last-level cache's size), the
// images at 0 and 16 bytes past a cache line. Both sides write two
// destinations in turn (the allocator's placement shows on the large ones).
// Named "yuy2_to_bgra8/avx2_table_kernel_vs_libyuv_YUY2ToARGB/<size>/offset:N";
// the counter "streamed" says whether ours streamed the destination.
// Run it pinned to one core (taskset -c N); libyuv is optional
// (bench/img_pipe/install-baselines).
// Also, without libyuv, the kernel in the pool's stripes as the pipeline runs
// it (about eight stripes a thread), timed by the wall clock:
// "yuy2_to_bgra8/avx2_striped/threads:N/frame_judged_vs_stripe_judged/<size>",
// the streamed route chosen on the whole frame's size against the same
// stripes each judged on its own size (what the pipeline did before: no
// stripe reaches the cache's size); "streamed" says whether ours streamed.
// Run these unpinned (the pool's threads need cores of their own).
#include "img_pipe/cpu_caches.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "bench_images.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <limits>
#include <string>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using img_pipe_bench::bench_image;

struct frame_size {
    int32_t w, h;
};
constexpr frame_size sizes[] = {{320, 240}, {640, 480}, {1920, 1200}, {2448, 2048}, {3840, 2160}, {4096, 3000}};
constexpr int32_t offsets[] = {0, 16};

bool have_avx2()
{
    const uint32_t need = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

#ifdef ORV_BENCH_HAVE_LIBYUV
void yuy2_vs_libyuv(benchmark::State& state, frame_size size, int32_t offset)
{
    const bench_image src("YUY2", size.w, size.h, offset);
    const bench_image dst[2] = {{"BGR4", size.w, size.h, offset}, {"BGR4", size.w, size.h, offset}};
    const img_pipe::table_kernel kernel = img_pipe::find_table_kernel(
        {img_pipe::avx2_kernel_set()}, img_pipe::key_of(dst[0].d), img_pipe::key_of(src.d));
    if (kernel == nullptr)
        return state.SkipWithError("no AVX2 kernel for YUY2 to BGR4");
    // Where the allocator put a destination weighs a few percent on frames
    // larger than the cache, the same way in every process: the two sides
    // trade destinations every second pair, so each writes each one alike,
    // as first and as second of a pair.
    int64_t calls = 0;
    const auto dst_of = [&](int side) -> const bench_image& { return dst[(calls++ / 4 + side) % 2]; };
    orv_bench::run_interleaved(
        state, [&] { kernel(dst_of(0).d, src.d); },
        [&] {
            const bench_image& out = dst_of(1);
            libyuv::YUY2ToARGB(src.data(), src.d.planes[0].pitch, out.data(), out.d.planes[0].pitch, size.w,
                               size.h);
        },
        size.w * static_cast<double>(size.h) * 1e-6);
    // Which route ours took: 1 streamed, 0 ordinary stores.
    state.counters["streamed"] = 4 * int64_t{size.w} * size.h >= img_pipe::kernels_avx2::streamed_bgr4_bytes();
}
#endif

void striped(benchmark::State& state, frame_size size, int threads)
{
    static const img_pipe::work_pool_ref pool = [] {
        img_pipe::pool_create_params params;
        params.name = "bench";
        params.thread_count = 8;
        return img_pipe::create_work_pool(params);
    }();
    const bench_image src("YUY2", size.w, size.h, 0);
    const bench_image dst[2] = {{"BGR4", size.w, size.h, 0}, {"BGR4", size.w, size.h, 0}};
    const img_pipe::table_kernel kernel = img_pipe::find_table_kernel(
        {img_pipe::avx2_kernel_set()}, img_pipe::key_of(dst[0].d), img_pipe::key_of(src.d));
    if (kernel == nullptr)
        return state.SkipWithError("no AVX2 kernel for YUY2 to BGR4");
    const auto call = [kernel](const img::img_descriptor& d, const img::img_descriptor& s) { kernel(d, s); };
    const img_pipe::parallel_dutil::func_instance<decltype(call)> caller(call);
    const int64_t cache_bytes = img_pipe::last_level_cache_bytes();
    int64_t calls = 0;
    const auto dst_of = [&](int side) -> const bench_image& { return dst[(calls++ / 4 + side) % 2]; };
    const auto run = [&](int side, int64_t large_frame_bytes) {
        img_pipe::run_parallel(pool.get(), static_cast<uint64_t>(threads), caller, dst_of(side).d, src.d,
                               large_frame_bytes);
    };
    orv_bench::run_interleaved(
        state, [&] { run(0, cache_bytes); }, [&] { run(1, std::numeric_limits<int64_t>::max()); },
        size.w * static_cast<double>(size.h) * 1e-6, &orv_bench::wall_seconds);
    state.counters["streamed"] = 4 * int64_t{size.w} * size.h >= cache_bytes;
}

void register_all()
{
    if (!have_avx2())
        return;
    for (const frame_size size : {frame_size{1920, 1200}, frame_size{4096, 3000}})
        for (const int threads : {2, 4, 8})
            benchmark::RegisterBenchmark(("yuy2_to_bgra8/avx2_striped/threads:" + std::to_string(threads) +
                                          "/frame_judged_vs_stripe_judged/" + std::to_string(size.w) + "x" +
                                          std::to_string(size.h))
                                             .c_str(),
                                         [size, threads](benchmark::State& s) { striped(s, size, threads); })
                ->Unit(benchmark::kMicrosecond)
                ->UseRealTime();
#ifdef ORV_BENCH_HAVE_LIBYUV
    for (const frame_size size : sizes)
        for (const int32_t offset : offsets)
            benchmark::RegisterBenchmark(("yuy2_to_bgra8/avx2_table_kernel_vs_libyuv_YUY2ToARGB/" +
                                          std::to_string(size.w) + "x" + std::to_string(size.h) +
                                          "/offset:" + std::to_string(offset))
                                             .c_str(),
                                         [size, offset](benchmark::State& s) { yuy2_vs_libyuv(s, size, offset); })
                ->Unit(benchmark::kMicrosecond);
#endif
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
