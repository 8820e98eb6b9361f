// The cost of one delivered frame in the stream's image transform: a
// 2448x2048 BayerRG8 frame converted into BGRA32 with the exposure, gain and
// continuous white-balance automatics on, as the delivering thread sees it
// (wall time) and as the process pays for it (CPU time of every thread,
// the worker pool's included), at stripe limits 1 and 8.
#include "gds_gentl_producer/device_data_stream_base.h"
#include "gds_gentl_producer/image_transform_context.h"
#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t frame_width = 2448;
constexpr std::int32_t frame_height = 2048;

void hook_bayer8_to_bgra32_automatics_on(benchmark::State& state)
{
    const auto pixels = static_cast<std::size_t>(frame_width) * frame_height;
    std::vector<std::uint8_t> source_bytes(pixels);
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < pixels; ++i)
        source_bytes[i] = static_cast<std::uint8_t>(40 + (i / 24) % 120 + rng() % 32);
    std::vector<std::uint8_t> destination_bytes(pixels * 4);
    const auto source = img::make_img_descriptor(gds_helper::make_fourcc("RGGB"), frame_width, frame_height,
                                                 static_cast<std::int32_t>(source_bytes.size()), source_bytes.data());
    const auto destination =
        img::make_img_descriptor(gds_helper::make_fourcc("BGR4"), frame_width, frame_height,
                                 static_cast<std::int32_t>(destination_bytes.size()), destination_bytes.data());

    gds_service::device_property_fields block{};
    gds_service::device_property_block::write_initial_values(block);
    block.exposure_auto = 2;
    block.exposure_time = 10000.0f;
    block.exposure_auto_lower_limit = 100.0f;
    block.gain_auto = 2;
    block.gain_auto_upper_limit = 24.0f;
    block.balance_white_auto_continuous = 1;

    gds_producer::image_transform_context context(block);
    const gds_producer::transform_device_settings device{static_cast<std::uint32_t>(state.range(0)), 0, false, false};
    gds_producer::frame_profiler_info info;
    for (auto _ : state) {
        info.block_id += 3;
        benchmark::DoNotOptimize(context.transform_delivered_frame(source, destination, info, device));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(pixels));
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}

BENCHMARK(hook_bayer8_to_bgra32_automatics_on)
    ->Arg(1)
    ->Arg(8)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
