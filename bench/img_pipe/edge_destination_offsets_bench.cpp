// The AVX2 edge-directed demosaic (RGGB to BGR4, the kernel's own entry, one
// thread) with only its destination moved N bytes past a cache line, against
// itself with the destination on a line, call by call (bench/support/
// interleaved.h; thread CPU time; "ratio" is the aligned call's time over
// the moved one's: 1 means no cost of the offset), at 4096x3000 (frames far
// larger than the caches, where the store stream decides) and 1920x1200,
// for every offset 1..63, for a few offsets with only the source moved, and
// (4096x3000) with the destination moved by whole lines (64 bytes, 4 KiB and
// 4 KiB + 64: rows on a line at another distance from the source's rows, so
// the aligned reference is seen not to owe its speed to where it lies).
// Both sides use the same blocks of memory. Named
// "edge_avx2_bgr4/<destination|source>_offset:N_vs_aligned/<width>x<height>".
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
#include <utility>

namespace {

using gds_helper::make_fourcc;

// Room after each image for the largest move.
constexpr std::size_t spare_bytes = 4096 + 128;

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};
using aligned_bytes = std::unique_ptr<uint8_t, free_deleter>;

aligned_bytes allocate(std::size_t bytes)
{
    return aligned_bytes(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 127) / 64 * 64)));
}

// A textured mosaic and a destination, each with spare bytes after it, so
// that the same pages hold either image at any of the offsets measured.
struct frame {
    int32_t width, height;
    std::size_t src_bytes = std::size_t(width) * std::size_t(height) + spare_bytes;
    std::size_t dst_bytes = std::size_t(width) * std::size_t(height) * 4 + spare_bytes;
    aligned_bytes src_storage = allocate(src_bytes);
    aligned_bytes dst_storage = allocate(dst_bytes);

    frame(int32_t w, int32_t h) : width(w), height(h)
    {
        uint32_t v = 12345;
        for (std::size_t i = 0; i < src_bytes; ++i) {
            v = v * 1103515245u + 12345u;
            src_storage.get()[i] = static_cast<uint8_t>((i % static_cast<std::size_t>(width)) * 3 +
                                                        (i / static_cast<std::size_t>(width)) * 5 + ((v >> 16) & 15));
        }
        std::memset(dst_storage.get(), 0, dst_bytes);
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

void moved_vs_aligned(benchmark::State& state, int32_t width, int32_t height, int32_t src_offset,
                      int32_t dst_offset)
{
    const frame f(width, height);
    img_pipe::transform_params params;
    params.green_smoothing = 1;
    const img::img_descriptor moved_src = f.src(src_offset), moved_dst = f.dst(dst_offset);
    const img::img_descriptor src = f.src(0), dst = f.dst(0);
    orv_bench::run_interleaved(
        state, [&] { img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8(moved_dst, moved_src, params); },
        [&] { img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8(dst, src, params); }, width * height * 1e-6);
}

void register_case(const char* moved, int32_t offset, int32_t width, int32_t height, int32_t src_offset,
                   int32_t dst_offset)
{
    const std::string name = std::string("edge_avx2_bgr4/") + moved + "_offset:" + std::to_string(offset) +
                             "_vs_aligned/" + std::to_string(width) + "x" + std::to_string(height);
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
        moved_vs_aligned(s, width, height, src_offset, dst_offset);
    })->Unit(benchmark::kMillisecond);
}

void register_all()
{
    if (!have_avx2())
        return;
    for (const auto& [width, height] : {std::pair{4096, 3000}, std::pair{1920, 1200}}) {
        for (int32_t offset = 1; offset < 64; ++offset)
            register_case("destination", offset, width, height, 0, offset);
        for (const int32_t offset : {1, 4, 15, 16, 32, 48})
            register_case("source", offset, width, height, offset, 0);
    }
    for (const int32_t offset : {64, 4096, 4096 + 64})
        register_case("destination", offset, 4096, 3000, 0, offset);
}

[[maybe_unused]] const bool registered = (register_all(), true);

} // namespace
