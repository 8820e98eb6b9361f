// Tone mapping per frame: the automatic factor computation with its table
// rebuild, and the in-place apply on a 16-bit Bayer frame by every kernel
// set the processor has ("/generic", "/sse", "/avx2"; one thread by design:
// the figure is a latency), against memcpy of the same bytes.
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_tonemap_kernels.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/simd_tonemap_kernels.h"
#include "img_pipe/tonemap.h"
#include "img_pipe/transform_params.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times one 10,027,008-byte Bayer frame three ways: computing tone mapping factors and fetching
// the table for them, applying them in place, and copying plain bytes. Each benchmark builds its
// own frame from the same seed, so all of them work on identical pixels. The apply benchmark first
// checks the processor, then computes the factors once outside the timed loop and hands them, the
// table cache and a scratch buffer to the chosen kernel.
constexpr int32_t frame_width = 2448;
constexpr int32_t frame_height = 2048;

// img points into pixels, so the vector must not be resized afterwards, and a copy of the struct
// would still describe the first one's pixels.
struct bayer16_frame {
    bayer16_frame() : pixels(static_cast<std::size_t>(frame_width) * frame_height)
    {
        std::mt19937 rng(7);
        // The sum reaches at most 48940 + 20470 + 1999 = 71409, so the modulo wraps the brightest
        // corner round to dark values: 71409 becomes 5873.
        for (int32_t y = 0; y < frame_height; ++y)
            for (int32_t x = 0; x < frame_width; ++x) // a gradient with noise: real contrast
                pixels[static_cast<std::size_t>(y) * frame_width + x] =
                    static_cast<uint16_t>((x * 20 + y * 10 + static_cast<int32_t>(rng() % 2000)) % 65536);
        img.fourcc = gds_helper::make_fourcc("RG16");
        img.width = frame_width;
        img.height = frame_height;
        img.size = frame_width * frame_height * 2;
        img.planes[0] = {reinterpret_cast<uint8_t*>(pixels.data()), frame_width * 2};
    }
    std::vector<uint16_t> pixels;
    img::img_descriptor img;
};

void auto_factors_and_table_rebuild(benchmark::State& state)
{
    bayer16_frame frame;
    auto tm = std::make_unique<img_pipe::tonemap_state>();
    img_pipe::tonemap_factors f;
    for (auto _ : state) {
        img_pipe::calc_tonemapping_factors(f, frame.img, *tm, 0.3f, 0.5f);
        benchmark::DoNotOptimize(img_pipe::tonemap_lut_cache::get_float_lut(tm->cache, f));
    }
}
BENCHMARK(auto_factors_and_table_rebuild)->Unit(benchmark::kMillisecond);

enum class level { generic, sse, avx2 };

bool runs(level l)
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    const uint32_t sse = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    const uint32_t avx2 = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    // A set counts only when all its bits are present: with SSSE3 but no SSE4.1, have & sse
    // differs from sse and the SSE run is skipped.
    return l == level::generic || (l == level::sse && (have & sse) == sse) || (l == level::avx2 && (have & avx2) == avx2);
}

void apply_bayer16_2448x2048(benchmark::State& state, level l)
{
    // This comes before any kernel call, because executing instructions the processor lacks would
    // end the whole process.
    if (!runs(l))
        return state.SkipWithError("the processor lacks the set");
    bayer16_frame frame;
    // The kernels overwrite the frame, so each iteration is restored from this copy, with the
    // clock paused; otherwise the second pass would map already mapped pixels.
    const std::vector<uint16_t> original = frame.pixels;
    auto lut = std::make_unique<img_pipe::lut_context>();
    img_pipe::tonemap_factors f;
    img_pipe::calc_tonemapping_factors(f, frame.img, lut->tonemap, 0.3f, 0.5f);
    std::vector<uint8_t> scratch(
        static_cast<std::size_t>(img_pipe::unpack_line_buffer_size(frame.img.fourcc, frame_width)));
    img_pipe::op_params p;
    p.tonemap_params = &f;
    p.lut = lut.get();
    p.scratch = scratch.data();
    p.scratch_size = scratch.size();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(frame.pixels.data(), original.data(), original.size() * 2);
        state.ResumeTiming();
        if (l == level::generic)
            img_pipe::kernels_generic::tonemap_apply_bayer16(frame.img, f, lut->tonemap.cache, scratch.data(),
                                                             scratch.size());
        else if (l == level::sse)
            img_pipe::kernels_sse::tonemap_bayer16(frame.img, &p);
        else
            img_pipe::kernels_avx2::tonemap_bayer16(frame.img, &p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.img.size);
}
BENCHMARK_CAPTURE(apply_bayer16_2448x2048, generic, level::generic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(apply_bayer16_2448x2048, sse, level::sse)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(apply_bayer16_2448x2048, avx2, level::avx2)->Unit(benchmark::kMillisecond);

void memcpy_same_bytes(benchmark::State& state)
{
    bayer16_frame frame;
    // The constructor zero-fills the destination, so its pages are already touched before the
    // timed loop starts.
    std::vector<uint16_t> dst(frame.pixels.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), frame.pixels.data(), frame.pixels.size() * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.img.size);
}
BENCHMARK(memcpy_same_bytes)->Unit(benchmark::kMillisecond);

} // namespace
