// The SSE and AVX2 edge-directed demosaic (RGGB to BGR3 and BGR4, with and
// without colour matrix and green smoothing, 1920x1200 and 4096x3000, one
// thread) timed alone: "median_ms", the median thread CPU time of a call.
// It uses only the kernels' public entries, so the same source builds in an
// older tree; bench/img_pipe/compare-builds alternates two such builds block
// by block on one core to compare the kernels of two commits.
// Named "edge/<set>_<layout>/<matrix|plain>/<smooth|sharp>/<width>x<height>".
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/transform_params.h"

#include "gds_helper/fourcc.h"
#include "cpu_clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using gds_helper::make_fourcc;

// Memory from std::aligned_alloc has to go back through std::free; the default deleter of
// unique_ptr would call delete on it, which is undefined.
struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using aligned_bytes = std::unique_ptr<uint8_t, free_deleter>;

aligned_bytes allocate(std::size_t bytes)
{
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
    // rounded up to whole 64-byte blocks: 100 bytes become 128, while 2304000 stays as it is.
    return aligned_bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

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

// Takes the samples by value because nth_element reorders them. There must be at least one; for an
// even count the upper middle is returned, index 2 of 4, with no averaging.
double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

double load_average_1min()
{
    std::ifstream in("/proc/loadavg");
    double load = -1.0;
    in >> load;
    // The stream is tested rather than the value, since a failed parse stores 0, which would pass
    // for an idle machine. -1 means the load could not be read.
    return in ? load : -1.0;
}

bool has_set(bool avx2)
{
    // All bits of the chosen set must be present; comparing with need rather than with zero
    // rejects a processor that has AVX but lacks FMA.
    const uint32_t need = avx2 ? (img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma)
                               : (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41);
    return (img_pipe::cpu_feature_mask() & need) == need;
}

void timed(benchmark::State& state, const kernel_under_test& k, bool matrix, bool smooth, int32_t w, int32_t h)
{
    // Checked before any kernel call, as running an unsupported instruction would end the whole
    // process. The benchmark is reported as skipped and the others go on.
    if (!has_set(k.avx2))
        return state.SkipWithError("processor lacks the instruction set");
    const auto pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    const aligned_bytes src_bytes = allocate(pixels), dst_bytes = allocate(pixels * static_cast<std::size_t>(k.bpp));
    uint32_t v = 12345;
    for (std::size_t i = 0; i < pixels; ++i) {
        v = v * 1103515245u + 12345u;
        // A ramp of 3 per column and 5 per row plus noise of 0 to 15, wrapped to a byte: column 10
        // of row 2 gives 40 to 55. The fixed seed yields the same mosaic in every run, so builds
        // are compared on equal data.
        src_bytes.get()[i] = static_cast<uint8_t>((i % static_cast<std::size_t>(w)) * 3 +
                                                  (i / static_cast<std::size_t>(w)) * 5 + ((v >> 16) & 15));
    }
    // Writing the destination once maps its pages here, so page faults don't land in the first
    // timed call.
    std::memset(dst_bytes.get(), 0, pixels * static_cast<std::size_t>(k.bpp));
    const img::img_descriptor src = img::make_img_descriptor(make_fourcc("RGGB"), w, h, w * h, src_bytes.get());
    const img::img_descriptor dst = img::make_img_descriptor(make_fourcc(k.bpp == 4 ? "BGR4" : "BGR3"), w, h,
                                                             w * h * k.bpp, dst_bytes.get());
    img_pipe::transform_params params;
    params.green_smoothing = smooth ? 1 : 0;
    params.color_matrix_enable = matrix ? 1 : 0;
    // Each row sums to 1 (1.40625 - 2 * 0.203125), so grey stays grey. The matrix is filled in for
    // the plain runs too; color_matrix_enable alone tells them apart.
    const float m[9] = {1.40625f, -0.203125f, -0.203125f, -0.203125f, 1.40625f, -0.203125f, -0.203125f, -0.203125f,
                        1.40625f};
    std::memcpy(params.color_matrix, m, sizeof m);
    // An untimed call first, so cold caches and first-use costs stay out of the samples.
    k.kernel(dst, src, params);
    std::vector<double> seconds;
    for (auto _ : state) {
        const double start = orv_bench::thread_cpu_seconds();
        k.kernel(dst, src, params);
        benchmark::ClobberMemory();
        // The clock is read before push_back stores the sample, so growth of the vector is not
        // counted.
        seconds.push_back(orv_bench::thread_cpu_seconds() - start);
        // Registration asks for manual time, so the library relies on this value to choose the
        // iteration count and to report the time.
        state.SetIterationTime(seconds.back());
    }
    state.counters["median_ms"] = median(seconds) * 1e3;
    state.counters["load"] = load_average_1min();
}

void register_all()
{
    struct size {
        int32_t w, h;
    };
    for (const kernel_under_test& k : kernels)
        for (const bool matrix : {false, true})
            for (const bool smooth : {false, true})
                for (const size s : {size{1920, 1200}, size{4096, 3000}}) {
                    const std::string name = std::string("edge/") + k.name + (matrix ? "/matrix" : "/plain") +
                                             (smooth ? "/smooth/" : "/sharp/") + std::to_string(s.w) + "x" +
                                             std::to_string(s.h);
                    // k may be captured by reference because it refers to the static kernels
                    // table, which outlives registration; the loop's own values are copied, as the
                    // lambda runs long after the loop has ended.
                    benchmark::RegisterBenchmark(name.c_str(), [&k, matrix, smooth, s](benchmark::State& st) {
                        timed(st, k, matrix, smooth, s.w, s.h);
                    })->UseManualTime()->Unit(benchmark::kMillisecond);
                }
}

// The comma expression runs register_all during static initialisation, so the benchmarks exist
// before main looks for them.
[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
