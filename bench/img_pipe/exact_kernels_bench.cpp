// The kernels whose vector forms were made to give the portable bytes, each
// set at 1920x1200 on one core: the 8-bit luma (Y800 from BGR3, BGR4, RGB6),
// 16-bit YUV to BGR3, BGR4 and RGB6, BGR4 from HSV3/HSV4, saturation and hue
// of YU8p/YUGp, sharpness and denoise of Y800, YU8p, Y16 and YUGp. It uses
// only the kernel sets' tables and slot getters, so the same source builds
// against an older tree; bench/img_pipe/compare-trees runs the two builds
// alternately, block by block, to measure what a change of the kernels cost
// or gained.
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_params.h"

#include "bench_images.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1200;

using img_pipe_bench::fcc;

struct image : img_pipe_bench::bench_image {
    explicit image(const char* format) : bench_image(format, width, height) {}
};

img_pipe::image_key key(const char* format)
{
    return {fcc(format), width, height, 0};
}

img_pipe::table_kernel find_kernel(const img_pipe::kernel_set& set, const char* dst, const char* src)
{
    const img_pipe::image_key d = key(dst), s = key(src);
    for (std::size_t t = 0; t < set.table_count; ++t)
        if (img_pipe::table_kernel k = img_pipe::find_row(set.tables[t](), d, s))
            return k;
    return nullptr;
}

template <class Work>
void run(benchmark::State& state, Work&& work)
{
    for (auto _ : state) {
        work();
        benchmark::ClobberMemory();
    }
    img_pipe_bench::count_megapixels(state, width, height);
}

struct level {
    const char* name;
    img_pipe::kernel_set set;
};

std::vector<level> runnable_levels()
{
    const uint32_t mask = img_pipe::cpu_feature_mask();
    std::vector<level> levels{{"generic", img_pipe::generic_kernel_set()}};
    const uint32_t sse = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    if ((mask & sse) == sse)
        levels.push_back({"sse", img_pipe::sse_kernel_set()});
    const uint32_t avx2 = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    if ((mask & avx2) == avx2)
        levels.push_back({"avx2", img_pipe::avx2_kernel_set()});
    return levels;
}

const char* const conversions[][2] = {
    {"Y800", "BGR3"}, {"Y800", "BGR4"}, {"Y800", "RGB6"}, {"BGR3", "YUGp"},
    {"BGR4", "YUGp"}, {"RGB6", "YUGp"}, {"BGR4", "HSV3"}, {"BGR4", "HSV4"},
};

// Denoise and sharpness levels: both, denoise alone, sharpness alone.
const int32_t filter_levels[][2] = {{10, 7}, {10, 0}, {0, 7}};

void register_kernels()
{
    for (const level& l : runnable_levels()) {
        for (const auto& c : conversions) {
            const img_pipe::table_kernel k = find_kernel(l.set, c[0], c[1]);
            if (k == nullptr)
                continue;
            const char *dst = c[0], *src = c[1];
            benchmark::RegisterBenchmark((std::string(src) + "_to_" + dst + "/" + l.name).c_str(),
                                         [k, dst, src](benchmark::State& s) {
                                             const image in(src), out(dst);
                                             run(s, [&] { k(out.d, in.d); });
                                         });
        }
        for (const char* f : {"YU8p", "YUGp"}) {
            const img_pipe::image_op op = l.set.get_saturation_hue_op ? l.set.get_saturation_hue_op(key(f)) : nullptr;
            if (op == nullptr)
                continue;
            // Hue 0.1: both rotation factors positive; -0.3: their signs differ.
            for (const float hue : {0.1f, -0.3f})
                benchmark::RegisterBenchmark(
                    (std::string("saturation_hue_") + f + "/hue:" + (hue > 0 ? "0.1" : "-0.3") + "/" + l.name).c_str(),
                    [op, f, hue](benchmark::State& s) {
                        image img(f);
                        img_pipe::op_params p{};
                        p.saturation = 1.3f;
                        p.hue = hue;
                        run(s, [&] { op(img.d, &p); });
                    });
        }
        for (const char* f : {"Y800", "YU8p", "Y16 ", "YUGp"}) {
            const img_pipe::two_image_op op =
                l.set.get_sharpness_denoise_op ? l.set.get_sharpness_denoise_op(key(f), key(f)) : nullptr;
            if (op == nullptr)
                continue;
            for (const auto& levels : filter_levels) {
                const int32_t denoise = levels[0], sharpness = levels[1];
                std::string name = std::string("sharpness_denoise_") + f;
                name.erase(name.find_last_not_of(' ') + 1);
                name += "/denoise:" + std::to_string(denoise) + "/sharpness:" + std::to_string(sharpness) + "/" + l.name;
                benchmark::RegisterBenchmark(name.c_str(), [op, f, denoise, sharpness](benchmark::State& s) {
                    const image in(f), out(f);
                    img_pipe::op_params p{};
                    p.denoise = denoise;
                    p.sharpness = sharpness;
                    run(s, [&] { op(out.d, in.d, &p); });
                });
            }
        }
    }
}

// Registered before the library's main runs the benchmarks.
[[maybe_unused]] const bool registered = (register_kernels(), true);

} // namespace
