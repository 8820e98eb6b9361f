// The AVX2 edge-directed demosaic (RGGB to BGR4, the kernel's own entry, one
// thread) with only its destination moved N bytes past a cache line, against
// itself with the destination on a line, call by call (bench/support/
// interleaved.h; thread CPU time; "ratio" is the aligned call's time over
// the moved one's: 1 means no cost of the offset), at 4096x3000 (frames far
// larger than the caches, where the store stream decides) for every offset
// 1..63, and for a few offsets with only the source moved. Both sides use
// the same blocks of memory. Named
// "edge_avx2_bgr4/<destination|source>_offset:N_vs_aligned/4096x3000".
// Run it pinned to one core (taskset -c N).
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/cpu_features.h"

#include "gds_helper/fourcc.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using gds_helper::make_fourcc;

constexpr int32_t width = 4096;
constexpr int32_t height = 3000;

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using aligned_bytes = std::unique_ptr<uint8_t, free_deleter>;

aligned_bytes allocate(std::size_t bytes)
{
    return aligned_bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 127) / 64 * 64)));
}

// A textured mosaic and a destination, each with a spare cache line, so
// that the same pages hold either image at any offset up to 63.
struct frame {
    aligned_bytes src_storage = allocate(std::size_t{width} * height + 64);
    aligned_bytes dst_storage = allocate(std::size_t{width} * height * 4 + 64);

    frame()
    {
        uint32_t v = 12345;
        for (std::size_t i = 0; i < std::size_t{width} * height + 64; ++i) {
            v = v * 1103515245u + 12345u;
            src_storage.get()[i] = static_cast<uint8_t>((i % width) * 3 + (i / width) * 5 + ((v >> 16) & 15));
        }
        std::memset(dst_storage.get(), 0, std::size_t{width} * height * 4 + 64);
    }
    img::img_descriptor src(int32_t offset) const
    {
        return img::make_img_descriptor(make_fourcc("RGGB"), width, height, width * height,
                                        src_storage.get() + offset);
    }
    img::img_descriptor dst(int32_t offset) const
    {
        return img::make_img_descriptor(make_fourcc("BGR4"), width, height, width * height * 4,
                                        dst_storage.get() + offset);
    }
};

bool have_avx2()
{
    const uint32_t need = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

void moved_vs_aligned(benchmark::State& state, int32_t src_offset, int32_t dst_offset)
{
    const frame f;
    img_pipe::transform_params params;
    params.green_smoothing = 1;
    const img::img_descriptor moved_src = f.src(src_offset), moved_dst = f.dst(dst_offset);
    const img::img_descriptor src = f.src(0), dst = f.dst(0);
    orv_bench::run_interleaved(
        state, [&] { img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8(moved_dst, moved_src, params); },
        [&] { img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8(dst, src, params); }, width * height * 1e-6);
}

void register_all()
{
    if (!have_avx2())
        return;
    const std::string size = "/" + std::to_string(width) + "x" + std::to_string(height);
    for (int32_t offset = 1; offset < 64; ++offset)
        benchmark::RegisterBenchmark(
            ("edge_avx2_bgr4/destination_offset:" + std::to_string(offset) + "_vs_aligned" + size).c_str(),
            [offset](benchmark::State& s) { moved_vs_aligned(s, 0, offset); })
            ->Unit(benchmark::kMillisecond);
    for (const int32_t offset : {1, 4, 16, 32, 48})
        benchmark::RegisterBenchmark(
            ("edge_avx2_bgr4/source_offset:" + std::to_string(offset) + "_vs_aligned" + size).c_str(),
            [offset](benchmark::State& s) { moved_vs_aligned(s, offset, 0); })
            ->Unit(benchmark::kMillisecond);
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
