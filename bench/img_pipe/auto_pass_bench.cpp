// The automatic functions' pass per delivered frame at 2448x2048 "BA81":
// exposure, gain and continuous white balance on (every frame passes the
// gate), and the same with white balance applied in software, whose step
// iterates on the samples. The figure is a latency on the stream's thread.
#include "img_pipe/auto_pass.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int32_t frame_width = 2448;
constexpr int32_t frame_height = 2048;

struct bayer8_frame {
    bayer8_frame() : pixels(static_cast<std::size_t>(frame_width) * frame_height)
    {
        std::mt19937 rng(3);
        for (int32_t y = 0; y < frame_height; ++y)
            for (int32_t x = 0; x < frame_width; ++x) // a cast, a gradient and noise
                pixels[static_cast<std::size_t>(y) * frame_width + x] = static_cast<uint8_t>(
                    ((x % 2 == 0 && y % 2 == 0) ? 40 : 0) + (x / 24 + y / 32) % 160 + static_cast<int32_t>(rng() % 32));
        img = img::make_img_descriptor(gds_helper::make_fourcc("BA81"), frame_width, frame_height,
                                       frame_width * frame_height, pixels.data());
    }
    std::vector<uint8_t> pixels;
    img::img_descriptor img;
};

void run_pass(benchmark::State& state, bool wb_in_software)
{
    const bayer8_frame frame;
    std::unique_ptr<auto_alg::auto_state, void (*)(auto_alg::auto_state*)> auto_state(
        auto_alg::create_auto_state({2, 5, 100000}), [](auto_alg::auto_state* s) { auto_alg::destroy_auto_state(s); });
    auto_alg::auto_pass_params params;
    params.exposure_auto = 1;
    params.exposure_min = 100;
    params.exposure_max = 100000;
    params.exposure = 10000;
    params.gain_auto = 1;
    params.gain_max = 24.0f;
    params.wb_continuous = 1;
    params.wb_in_software = wb_in_software ? 1 : 0;
    uint64_t frame_id = 0;
    for (auto _ : state) {
        frame_id += 2;
        params.frame_id = frame_id;
        params.timestamp = frame_id * 10000000;
        benchmark::DoNotOptimize(auto_alg::auto_pass(*auto_state, frame.img, params));
    }
}

void auto_pass_bayer8_camera_wb(benchmark::State& state)
{
    run_pass(state, false);
}
void auto_pass_bayer8_software_wb(benchmark::State& state)
{
    run_pass(state, true);
}

BENCHMARK(auto_pass_bayer8_camera_wb)->Unit(benchmark::kMicrosecond);
BENCHMARK(auto_pass_bayer8_software_wb)->Unit(benchmark::kMicrosecond);

} // namespace
