// Cost of the striped runner: the overhead of one run_parallel call with
// empty stripes, a memory-bound striped copy of a 4096x3000 image against
// plain memcpy of the same bytes in the same run, and the processor time an
// idle pool takes between two frames.
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/parallel_run.h"
#include "img_pipe/stripes.h"

#include "gds_helper/fourcc.h"

#include "cpu_clock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using gds_helper::make_fourcc;

constexpr int32_t copy_width = 4096;
constexpr int32_t copy_height = 3000;

img_pipe::work_pool_ref make_pool(uint64_t threads)
{
    img_pipe::pool_create_params params;
    params.name = "bench";
    params.thread_count = threads;
    return img_pipe::create_work_pool(params);
}

// A 16x1080 image cut into stripes that do nothing: what a striped run costs
// without any work in it.
void touch_nothing(const img::img_descriptor& dst, const img::img_descriptor&)
{
    benchmark::DoNotOptimize(dst.planes[0].data);
}

struct empty_stripes {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(16 * 1080);
    img::img_descriptor image = img::make_img_descriptor(make_fourcc("Y800"), 16, 1080, 16 * 1080, pixels.data());
    img_pipe::parallel_dutil::func_instance<decltype(&touch_nothing)> caller{&touch_nothing};
};

void run_parallel_overhead(benchmark::State& state)
{
    const auto threads = static_cast<uint64_t>(state.range(0));
    img_pipe::work_pool_ref pool = make_pool(threads);
    empty_stripes run;
    for (auto _ : state)
        img_pipe::run_parallel(pool.get(), threads, run.caller, run.image, run.image);
    const uint64_t workers = img_pipe::compute_stripes(1080, threads).count;
    state.counters["stripes"] = static_cast<double>(img_pipe::compute_claimed_stripes(1080, workers).count);
}
BENCHMARK(run_parallel_overhead)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct copy_images {
    std::vector<uint8_t> src = std::vector<uint8_t>(std::size_t{copy_width} * copy_height, 0x5A);
    std::vector<uint8_t> dst = std::vector<uint8_t>(std::size_t{copy_width} * copy_height, 0);
    img::img_descriptor src_image =
        img::make_img_descriptor(make_fourcc("Y800"), copy_width, copy_height, copy_width * copy_height, src.data());
    img::img_descriptor dst_image =
        img::make_img_descriptor(make_fourcc("Y800"), copy_width, copy_height, copy_width * copy_height, dst.data());
};

void striped_copy(benchmark::State& state)
{
    const auto threads = static_cast<uint64_t>(state.range(0));
    img_pipe::work_pool_ref pool = make_pool(threads);
    copy_images images;
    const auto copy = [](const img::img_descriptor& dst, const img::img_descriptor& src) {
        img_pipe::copy_image(dst, src);
    };
    const img_pipe::parallel_dutil::func_instance<decltype(copy)> caller(copy);
    for (auto _ : state) {
        img_pipe::run_parallel(pool.get(), threads, caller, images.dst_image, images.src_image);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * copy_width * copy_height);
}
BENCHMARK(striped_copy)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

void plain_memcpy(benchmark::State& state)
{
    copy_images images;
    for (auto _ : state) {
        std::memcpy(images.dst.data(), images.src.data(), images.src.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * copy_width * copy_height);
}
BENCHMARK(plain_memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One empty striped run, then 20 ms without work, as between two frames of a
// 50 frames-per-second camera: the processor time the whole process spends in
// that pause (the pool's workers going to sleep) is "idle_cpu_ms" per pause.
void idle_pool_between_frames(benchmark::State& state)
{
    const auto threads = static_cast<uint64_t>(state.range(0));
    img_pipe::work_pool_ref pool = make_pool(threads);
    empty_stripes run;
    double idle_cpu = 0;
    for (auto _ : state) {
        img_pipe::run_parallel(pool.get(), threads, run.caller, run.image, run.image);
        const double before = orv_bench::process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idle_cpu += orv_bench::process_cpu_seconds() - before;
    }
    state.counters["idle_cpu_ms"] =
        benchmark::Counter(idle_cpu * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(idle_pool_between_frames)->Arg(8)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
