// The matrix demosaic of each SIMD set against OpenCV's higher-quality
// demosaics on the same frames, one thread, call by call (bench/support/
// interleaved.h): edge-aware (COLOR_BayerBG2BGR_EA) and variable number of
// gradients (COLOR_BayerBG2BGR_VNG), with OpenCV's bilinear demosaic for
// reference. Both sides turn an 8-bit RGGB mosaic (OpenCV's "BG") into
// 3-channel BGR with neutral parameters. The mosaic is taken from a
// full-colour reference frame built for the benchmark (smooth colour fields,
// anti-aliased discs, bars and thin lines, a grating and mild noise), and
// each side's result is compared with that reference: "psnr_ours" and
// "psnr_base" in dB over the three channels, 4 pixels in from the borders.
// Named "demosaic_quality/<set>_matrix_vs_opencv_<method>"; "ratio" is the
// baseline's time over ours per adjacent pair (above 1: ours is faster) with
// its 10th and 90th percentiles. Run it pinned to one core (taskset -c N).
#include "img_pipe/cpu_features.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_params.h"

#include "bench_images.h"
#include "interleaved.h"
#include "interleaved_pairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

#ifdef ORV_BENCH_OPENCV

constexpr int32_t width = 1920;
constexpr int32_t height = 1200;
constexpr int32_t border = 4;

using img_pipe_bench::bench_image;

// The reference frame, BGR bytes, row after row.
std::vector<uint8_t> reference_frame()
{
    std::vector<float> rgb(static_cast<std::size_t>(3 * width * height));
    const double pi = 3.14159265358979;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            float* p = &rgb[static_cast<std::size_t>(3 * (y * width + x))];
            // Smooth colour fields: slow waves of different phase per channel.
            p[0] = static_cast<float>(120 + 70 * std::sin(2 * pi * (1.3 * u + 0.2)) * std::cos(2 * pi * 0.7 * v));
            p[1] = static_cast<float>(125 + 60 * std::sin(2 * pi * (0.9 * v + 0.6 * u)));
            p[2] = static_cast<float>(110 + 65 * std::cos(2 * pi * (1.1 * u - 0.8 * v + 0.3)));
        }
    const auto blend = [&](int32_t x, int32_t y, float alpha, const float (&c)[3]) {
        float* p = &rgb[static_cast<std::size_t>(3 * (y * width + x))];
        for (int k = 0; k < 3; ++k)
            p[k] = p[k] * (1 - alpha) + c[k] * alpha;
    };
    // Anti-aliased discs of saturated and muted colours.
    struct disc {
        double cx, cy, r;
        float c[3];
    };
    const disc discs[] = {{300, 300, 180, {230, 40, 30}},   {700, 500, 120, {30, 200, 60}},
                          {1100, 300, 200, {40, 60, 220}},  {1500, 700, 150, {240, 220, 40}},
                          {500, 900, 140, {200, 200, 200}}, {1300, 1000, 90, {20, 20, 20}},
                          {1700, 250, 110, {180, 60, 200}}, {900, 850, 60, {60, 210, 210}}};
    for (const disc& d : discs)
        for (int32_t y = std::max(0, static_cast<int32_t>(d.cy - d.r - 2));
             y < std::min(height, static_cast<int32_t>(d.cy + d.r + 2)); ++y)
            for (int32_t x = std::max(0, static_cast<int32_t>(d.cx - d.r - 2));
                 x < std::min(width, static_cast<int32_t>(d.cx + d.r + 2)); ++x) {
                const double dist = std::hypot(x + 0.5 - d.cx, y + 0.5 - d.cy);
                const float alpha = static_cast<float>(std::clamp(d.r - dist + 0.5, 0.0, 1.0));
                if (alpha > 0)
                    blend(x, y, alpha, d.c);
            }
    // Bars at an angle and thin lines (anti-aliased by their distance).
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double along = (x - 1000) * 0.94 + (y - 600) * 0.34;
            if (x > 1000 && x < 1400 && y > 420 && y < 620) {
                const double phase = std::fmod(std::fabs(along), 24.0);
                const float alpha = static_cast<float>(std::clamp(std::min(phase, 12.0 - phase) + 0.5, 0.0, 1.0));
                if (phase < 12.5)
                    blend(x, y, alpha, {250, 250, 250});
            }
            for (double offset : {0.0, 37.0, 81.0}) {
                const double dist = std::fabs((x - 100) * 0.28 - (y - 1100 + offset) * 0.96);
                const float alpha = static_cast<float>(std::clamp(1.25 - dist, 0.0, 1.0));
                if (alpha > 0 && x > 60 && x < 1860)
                    blend(x, y, alpha, {15, 15, 15});
            }
            // A grating whose period shrinks from 16 to 6 pixels.
            if (x >= 1450 && x < 1850 && y >= 850 && y < 1150) {
                const double period = 16 - 10 * (x - 1450) / 400.0;
                const float a = static_cast<float>(0.5 + 0.5 * std::sin(2 * pi * y / period));
                blend(x, y, a * 0.8f, {235, 200, 150});
            }
        }
    std::vector<uint8_t> bgr(rgb.size());
    uint32_t noise = 2463534242u;
    for (std::size_t i = 0; i < rgb.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
            noise ^= noise << 13, noise ^= noise >> 17, noise ^= noise << 5;
            const float n = static_cast<float>(static_cast<int>(noise % 5) - 2); // -2 .. 2
            bgr[i + 2 - static_cast<std::size_t>(k)] =
                static_cast<uint8_t>(std::clamp(std::lround(rgb[i + static_cast<std::size_t>(k)] + n), 0L, 255L));
        }
    return bgr;
}

// RGGB: red at even rows and columns, blue at odd ones.
void mosaic_into(const std::vector<uint8_t>& bgr, const bench_image& dst)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = dst.data() + y * dst.d.planes[0].pitch;
        for (int32_t x = 0; x < width; ++x) {
            const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 2 : 1) : (x % 2 == 0 ? 1 : 0); // BGR index
            row[x] = bgr[static_cast<std::size_t>(3 * (y * width + x) + channel)];
        }
    }
}

double psnr(const std::vector<uint8_t>& reference, const bench_image& bgr)
{
    double squares = 0;
    int64_t count = 0;
    for (int32_t y = border; y < height - border; ++y) {
        const uint8_t* row = bgr.data() + y * bgr.d.planes[0].pitch;
        for (int32_t i = 3 * border; i < 3 * (width - border); ++i) {
            const double e = static_cast<double>(row[i]) - reference[static_cast<std::size_t>(3 * y * width + i)];
            squares += e * e;
            ++count;
        }
    }
    const double mse = squares / static_cast<double>(count);
    return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

struct frames {
    std::vector<uint8_t> reference = reference_frame();
    bench_image mosaic{"RGGB", width, height};
    frames() { mosaic_into(reference, mosaic); }
};

const frames& shared_frames()
{
    static const frames f;
    return f;
}

struct method {
    const char* name;
    int code;
};

void run(benchmark::State& state, const img_pipe::kernel_set& set, method m)
{
    const frames& f = shared_frames();
    const bench_image ours_dst("BGR3", width, height), base_dst("BGR3", width, height);
    const img_pipe::matrix_op kernel = set.get_matrix_op(img_pipe::key_of(ours_dst.d), img_pipe::key_of(f.mosaic.d));
    if (kernel == nullptr)
        return state.SkipWithError("no matrix kernel for RGGB to BGR3");
    cv::setNumThreads(1);
    const cv::Mat src(height, width, CV_8UC1, f.mosaic.data(), static_cast<std::size_t>(f.mosaic.d.planes[0].pitch));
    cv::Mat dst(height, width, CV_8UC3, base_dst.data(), static_cast<std::size_t>(base_dst.d.planes[0].pitch));
    const img_pipe::transform_params neutral;
    orv_bench::run_interleaved(
        state, [&] { kernel(ours_dst.d, f.mosaic.d, neutral); }, [&] { cv::cvtColor(src, dst, m.code); },
        width * static_cast<double>(height) * 1e-6);
    state.counters["psnr_ours"] = psnr(f.reference, ours_dst);
    state.counters["psnr_base"] = psnr(f.reference, base_dst);
}

void register_all()
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    struct level {
        const char* name;
        bool runs;
        img_pipe::kernel_set set;
    };
    const uint32_t sse_bits = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    const bool sse = (have & sse_bits) == sse_bits;
    const uint32_t avx2_bits = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    const level levels[] = {{"sse", sse, img_pipe::sse_kernel_set()},
                            {"avx2", sse && (have & avx2_bits) == avx2_bits, img_pipe::avx2_kernel_set()}};
    const method methods[] = {{"EA", cv::COLOR_BayerBG2BGR_EA},
                              {"VNG", cv::COLOR_BayerBG2BGR_VNG},
                              {"bilinear", cv::COLOR_BayerBG2BGR}};
    for (const level& l : levels) {
        if (!l.runs)
            continue;
        for (const method& m : methods)
            benchmark::RegisterBenchmark(
                ("demosaic_quality/" + std::string(l.name) + "_matrix_vs_opencv_" + m.name).c_str(),
                [set = l.set, m](benchmark::State& s) { run(s, set, m); })
                ->Unit(benchmark::kMillisecond);
    }
}

[[maybe_unused]] const bool registered = (register_all(), true);

#endif

// One kernel call on a band of a pipeline's stripe: the 4096-pixel rows of a
// large frame, 16 of them (about the band the planar-YUV route makes of
// 256 KiB), with colour adjustments, called again and again with the same
// settings as a pipeline does for each band of each frame. "us_per_call" is
// the median thread CPU time of a call, its p10 and p90 beside it; the
// weight set's cost shows as the difference between builds.
void run_band(benchmark::State& state, img_pipe::matrix_op kernel, const img_pipe_bench::bench_image& src,
              const img_pipe_bench::bench_image& dst)
{
    img_pipe::transform_params p;
    p.wb_gains[0] = 1.3f;
    p.wb_gains[2] = 1.6f;
    p.saturation = 1.2f;
    p.contrast = 0.1f;
    std::vector<double> calls;
    for (auto _ : state) {
        const double start = orv_bench::thread_cpu_seconds();
        kernel(dst.d, src.d, p);
        benchmark::ClobberMemory();
        calls.push_back(orv_bench::thread_cpu_seconds() - start);
    }
    state.counters["us_p10"] = orv_bench::quantile(calls, 0.1) * 1e6;
    state.counters["us_per_call"] = orv_bench::quantile(calls, 0.5) * 1e6;
    state.counters["us_p90"] = orv_bench::quantile(calls, 0.9) * 1e6;
}

// The weight set alone: blocks of 100 calls on a 64x2 image (next to no
// pixels), one block with the same settings on every call against one
// that switches between two settings on every call, interleaved block by
// block ("ours" the same settings). Where a kernel keeps its weight set
// between calls, ours_ms - base_ms over 100 is what building the set costs
// a call; where it rebuilds it on every call, the two are the same.
void run_weight_set(benchmark::State& state, img_pipe::matrix_op kernel, const img_pipe_bench::bench_image& src,
                    const img_pipe_bench::bench_image& dst)
{
    img_pipe::transform_params settings[2];
    for (int i = 0; i < 2; ++i) {
        settings[i].wb_gains[0] = 1.3f + 0.1f * static_cast<float>(i);
        settings[i].wb_gains[2] = 1.6f;
        settings[i].saturation = 1.2f;
        settings[i].contrast = 0.1f;
    }
    constexpr int block = 100;
    orv_bench::run_interleaved(
        state,
        [&] {
            for (int i = 0; i < block; ++i)
                kernel(dst.d, src.d, settings[0]);
        },
        [&] {
            for (int i = 0; i < block; ++i)
                kernel(dst.d, src.d, settings[i & 1]);
        });
    state.counters["us_per_call_kept"] = state.counters["ours_ms"] * 1e3 / block;
    state.counters["us_per_call_switched"] = state.counters["base_ms"] * 1e3 / block;
}

void register_band_calls()
{
    const uint32_t have = img_pipe::cpu_feature_mask();
    const uint32_t sse_bits = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
    const uint32_t avx2_bits = sse_bits | img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    struct level {
        const char* name;
        bool runs;
        img_pipe::kernel_set set;
    };
    const level levels[] = {{"sse", (have & sse_bits) == sse_bits, img_pipe::sse_kernel_set()},
                            {"avx2", (have & avx2_bits) == avx2_bits, img_pipe::avx2_kernel_set()}};
    struct pair {
        const char* name;
        const char* dst;
        const char* src;
    };
    const pair pairs[] = {{"rggb8_to_yu8p", "YU8p", "RGGB"}, {"rg16_to_rgb6", "RGB6", "RG16"}};
    for (const level& l : levels) {
        if (!l.runs)
            continue;
        for (const pair& pr : pairs) {
            auto src = std::make_shared<img_pipe_bench::bench_image>(pr.src, 4096, 16);
            auto dst = std::make_shared<img_pipe_bench::bench_image>(pr.dst, 4096, 16);
            const img_pipe::matrix_op kernel = l.set.get_matrix_op(img_pipe::key_of(dst->d), img_pipe::key_of(src->d));
            if (kernel == nullptr)
                continue;
            benchmark::RegisterBenchmark(("matrix_band/" + std::string(l.name) + "_" + pr.name + "_4096x16").c_str(),
                                         [kernel, src, dst](benchmark::State& s) { run_band(s, kernel, *src, *dst); })
                ->Unit(benchmark::kMicrosecond);
            auto tiny_src = std::make_shared<img_pipe_bench::bench_image>(pr.src, 64, 2);
            auto tiny_dst = std::make_shared<img_pipe_bench::bench_image>(pr.dst, 64, 2);
            benchmark::RegisterBenchmark(
                ("matrix_weight_set/" + std::string(l.name) + "_" + pr.name + "/same_vs_switched_settings").c_str(),
                [kernel, tiny_src, tiny_dst](benchmark::State& s) { run_weight_set(s, kernel, *tiny_src, *tiny_dst); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

[[maybe_unused]] const bool band_calls_registered = (register_band_calls(), true);

} // namespace
