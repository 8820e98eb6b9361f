// Cost of planning: a format change (table walk, planner, arena block of the
// new size) and the per-frame path when formats and sizes stay the same,
// with heap allocations counted per frame.
#include "img_pipe/transform_state.h"

#include "allocation_counter.h"
#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using gds_helper::make_fourcc;

// Limits the state to one thread, so the timings of both benchmarks are of work on the calling
// thread.
std::unique_ptr<img_pipe::transform_state> make_state()
{
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = 1;
    return img_pipe::create_transform_state(params);
}

// Takes the byte size from the format and dimensions, so planning can be timed without allocating
// any image.
img_pipe::image_key key(uint32_t fourcc, int32_t w, int32_t h)
{
    return {fourcc, w, h, img_pipe::img_size(fourcc, w, h)};
}

void plan_on_format_change(benchmark::State& state)
{
    auto transform = make_state();
    const img_pipe::image_key bgr4 = key(make_fourcc("BGR4"), 1920, 1080);
    const img_pipe::image_key rggb = key(make_fourcc("RGGB"), 1920, 1080);
    const img_pipe::image_key y800 = key(make_fourcc("Y800"), 1920, 1080);
    bool flip = false;
    for (auto _ : state) {
        // The source alternates Y800, RGGB, Y800 and so on while the destination stays BGR4, so
        // the keys never equal those of the call before and its plan cannot simply be kept.
        benchmark::DoNotOptimize(transform->plan_for_keys(bgr4, flip ? rggb : y800));
        flip = !flip;
    }
}
BENCHMARK(plan_on_format_change)->Unit(benchmark::kMicrosecond);

void frame_with_unchanged_formats(benchmark::State& state)
{
    auto transform = make_state();
    // One byte per pixel for RGGB and four for BGR4. The descriptors below point into these
    // vectors, which must not be resized while frames run.
    std::vector<uint8_t> src(1920 * 1080);
    std::vector<uint8_t> dst(1920 * 1080 * 4);
    const img::img_descriptor s =
        img::make_img_descriptor(make_fourcc("RGGB"), 1920, 1080, static_cast<int32_t>(src.size()), src.data());
    const img::img_descriptor d =
        img::make_img_descriptor(make_fourcc("BGR4"), 1920, 1080, static_cast<int32_t>(dst.size()), dst.data());
    img_pipe::transform_pipe_params params;
    params.copy_if_no_plan = 0;
    img_pipe::transform_result result;
    img_pipe::transform_pipe(*transform, d, s, params, result); // the first frame plans
    // Read after the first frame, so that what planning allocates stays out of the count.
    const uint64_t before = orv_bench::allocation_count();
    for (auto _ : state)
        benchmark::DoNotOptimize(img_pipe::transform_pipe(*transform, d, s, params, result));
    // A plain average over the timed frames: one allocation in 1000 frames shows as 0.001, so only
    // an exact 0 means that none took place.
    state.counters["allocations_per_frame"] = benchmark::Counter(
        static_cast<double>(orv_bench::allocation_count() - before) / static_cast<double>(state.iterations()));
}
BENCHMARK(frame_with_unchanged_formats)->Unit(benchmark::kNanosecond);

} // namespace
