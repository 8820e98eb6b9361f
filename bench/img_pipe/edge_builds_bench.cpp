// The edge-directed demosaic of two builds in one process, call by call
// (bench/support/interleaved.h; thread CPU time; "ratio" is the baseline
// build's time over this one's, above 1: this build is faster): the module
// img_pipe_edge_kernel_module of this build and of another (a build of an
// older commit, whose path ORV_EDGE_BASELINE_MODULE gives), each loaded
// with its own copy of the kernels. SSE and AVX2, BGR3 and BGR4, with and
// without colour matrix and green smoothing, 1920x1200 and 4096x3000, one
// core. Named "edge_<set>_<layout>/<matrix|plain>/<smooth|sharp>/<size>".
// Run it pinned (taskset -c N), e.g. against main before the exact means:
//   git worktree add ../old 87da31e   (and add this module's target there)
//   export ORV_EDGE_BASELINE_MODULE=../old/build-rel/bench/img_pipe/libimg_pipe_edge_kernel_module.so
//   taskset -c 6 build-rel/bench/img_pipe/img_pipe_edge_builds_bench
#include "img_pipe/cpu_features.h"

#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifndef ORV_EDGE_MODULE
#error "ORV_EDGE_MODULE names this build's module"
#endif

namespace {

using edge_entry = void (*)(int, int, int, int, uint8_t*, uint8_t*, int32_t, int32_t);

edge_entry load(const char* path)
{
    // RTLD_LOCAL and DEEPBIND: each module keeps its own kernels.
    void* module = path == nullptr ? nullptr : dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
    return module == nullptr ? nullptr : reinterpret_cast<edge_entry>(dlsym(module, "orv_edge_demosaic"));
}

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using aligned_bytes = std::unique_ptr<uint8_t, free_deleter>;

aligned_bytes allocate(std::size_t bytes)
{
    return aligned_bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
}

bool has_set(bool avx2)
{
    const uint32_t need = avx2 ? (img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma)
                               : (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41);
    return (img_pipe::cpu_feature_mask() & need) == need;
}

struct variant {
    bool avx2;
    int bpp;
    bool matrix, smooth;
    int32_t w, h;
};

void against_baseline(benchmark::State& state, const variant& v, edge_entry ours, edge_entry baseline)
{
    if (ours == nullptr || baseline == nullptr)
        return state.SkipWithError("set ORV_EDGE_BASELINE_MODULE to the other build's module");
    if (!has_set(v.avx2))
        return state.SkipWithError("processor lacks the instruction set");
    const auto pixels = static_cast<std::size_t>(v.w) * static_cast<std::size_t>(v.h);
    // One destination for both sides: no difference of page size or placement between them.
    const aligned_bytes src = allocate(pixels), dst = allocate(pixels * static_cast<std::size_t>(v.bpp));
    uint32_t r = 12345;
    for (std::size_t i = 0; i < pixels; ++i) {
        r = r * 1103515245u + 12345u;
        src.get()[i] = static_cast<uint8_t>((i % static_cast<std::size_t>(v.w)) * 3 +
                                            (i / static_cast<std::size_t>(v.w)) * 5 + ((r >> 16) & 15));
    }
    std::memset(dst.get(), 0, pixels * static_cast<std::size_t>(v.bpp));
    const auto call = [&](edge_entry entry) {
        return [=, &v, &src, &dst] { entry(v.avx2, v.bpp, v.matrix, v.smooth, dst.get(), src.get(), v.w, v.h); };
    };
    orv_bench::run_interleaved(state, call(ours), call(baseline), static_cast<double>(pixels) * 1e-6);
}

void register_all()
{
    const edge_entry ours = load(ORV_EDGE_MODULE);
    const edge_entry baseline = load(std::getenv("ORV_EDGE_BASELINE_MODULE"));
    for (const bool avx2 : {false, true})
        for (const int bpp : {4, 3})
            for (const bool matrix : {false, true})
                for (const bool smooth : {false, true})
                    for (const auto& [w, h] : {std::pair{1920, 1200}, std::pair{4096, 3000}}) {
                        const variant v{avx2, bpp, matrix, smooth, w, h};
                        const std::string name = std::string("edge_") + (avx2 ? "avx2" : "sse") +
                                                 (bpp == 4 ? "_bgr4" : "_bgr3") + (matrix ? "/matrix" : "/plain") +
                                                 (smooth ? "/smooth/" : "/sharp/") + std::to_string(w) + "x" +
                                                 std::to_string(h);
                        benchmark::RegisterBenchmark(name.c_str(), [v, ours, baseline](benchmark::State& s) {
                            against_baseline(s, v, ours, baseline);
                        })->Unit(benchmark::kMillisecond);
                    }
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
