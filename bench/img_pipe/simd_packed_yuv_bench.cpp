// One-core figures at 1920x1080 for the packed 4:2:2 and planar 4:2:0 YUV to
// BGR kernels of the SSE and AVX2 sets, with libyuv's YUY2ToARGB,
// UYVYToARGB and I420ToARGB in the same run when installed.
#include "img_pipe/cpu_features.h"
#include "img_pipe/simd_packed_yuv_kernels.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using gds_helper::make_fourcc;

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;

// Asked by run before an AVX2 kernel is called, because the captures below are registered on any
// processor. The comparison demands all three bits.
bool has_avx2()
{
    const uint32_t need = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

// The descriptor points into the vector beside it, so the object must outlive the kernel calls,
// and a copy would keep pointing at the original's bytes.
struct buffer_image {
    std::vector<uint8_t> bytes;
    img::img_descriptor desc{};

    // planes: (row bytes, rows) of each plane, one after the other.
    buffer_image(const char* code, std::initializer_list<std::pair<int32_t, int32_t>> planes)
    {
        // The total is summed first so that the vector gets its final size before any plane
        // pointer is taken; a later resize could move the buffer and leave the pointers dangling.
        std::size_t total = 0;
        for (const auto& p : planes)
            total += std::size_t(p.first) * std::size_t(p.second);
        bytes.resize(total + 64);
        // The xorshift state must start nonzero, since zero would stay zero and fill the image
        // with a constant. A fixed seed gives the same bytes in each run.
        uint32_t v = 2463534242u;
        for (auto& b : bytes) {
            v ^= v << 13;
            v ^= v >> 17;
            v ^= v << 5;
            b = static_cast<uint8_t>(v);
        }
        desc.fourcc = make_fourcc(code[0], code[1], code[2], code[3]);
        desc.width = width;
        desc.height = height;
        std::size_t offset = 0;
        int k = 0;
        for (const auto& p : planes) {
            // The row length doubles as the pitch, so rows are packed. For I420 the planes start
            // at bytes 0, 2,073,600 and 2,592,000.
            desc.planes[k++] = {bytes.data() + offset, p.first};
            offset += std::size_t(p.first) * std::size_t(p.second);
        }
    }
};

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * int64_t{width} * height);
}

using kernel = void (*)(img::img_descriptor, img::img_descriptor);

// The buffer layouts are derived from the codes alone, so the codes must match what kernel k reads
// and writes.
void run(benchmark::State& state, kernel k, bool avx2, const char* src_code, const char* dst_code)
{
    if (avx2 && !has_avx2())
        return state.SkipWithError("no AVX2");
    // The first letter is enough to tell the codes used here apart: I420 gets three planes, YUY2
    // and UYVY one plane of 2 bytes a pixel. That makes 3,110,400 bytes against 4,147,200.
    const bool i420 = src_code[0] == 'I';
    buffer_image src = i420 ? buffer_image(src_code, {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}})
                            : buffer_image(src_code, {{2 * width, height}});
    // A code ending in '4' means 4 bytes a pixel and any other means 3, so a row is 7680 bytes for
    // BGR4 and 5760 for BGR3.
    const int32_t bpp = dst_code[3] == '4' ? 4 : 3;
    buffer_image dst(dst_code, {{bpp * width, height}});
    for (auto _ : state) {
        k(dst.desc, src.desc);
        benchmark::ClobberMemory();
    }
    report(state);
}

namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

// The flag is the sole link between a kernel and the processor check, so it must be true for each
// kernel taken from ka.
BENCHMARK_CAPTURE(run, yuy2_bgr4_sse, ks::bgr4_from_yuy2, false, "YUY2", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, yuy2_bgr4_avx2, ka::bgr4_from_yuy2, true, "YUY2", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, uyvy_bgr4_sse, ks::bgr4_from_uyvy, false, "UYVY", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, uyvy_bgr4_avx2, ka::bgr4_from_uyvy, true, "UYVY", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, yuy2_bgr3_avx2, ka::bgr3_from_yuy2, true, "YUY2", "BGR3")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, i420_bgr4_sse, ks::bgr4_from_i420, false, "I420", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, i420_bgr4_avx2, ka::bgr4_from_i420, true, "I420", "BGR4")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, i420_bgr3_avx2, ka::bgr3_from_i420, true, "I420", "BGR3")->Unit(benchmark::kMicrosecond);

#ifdef ORV_BENCH_HAVE_LIBYUV
void libyuv_packed(benchmark::State& state, bool uyvy)
{
    buffer_image src(uyvy ? "UYVY" : "YUY2", {{2 * width, height}});
    buffer_image dst("BGR4", {{4 * width, height}});
    for (auto _ : state) {
        // The branch is taken once per frame, which is negligible beside converting two million
        // pixels.
        if (uyvy)
            libyuv::UYVYToARGB(src.desc.planes[0].data, 2 * width, dst.desc.planes[0].data, 4 * width, width, height);
        else
            libyuv::YUY2ToARGB(src.desc.planes[0].data, 2 * width, dst.desc.planes[0].data, 4 * width, width, height);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK_CAPTURE(libyuv_packed, yuy2_to_argb, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(libyuv_packed, uyvy_to_argb, true)->Unit(benchmark::kMicrosecond);

void libyuv_i420(benchmark::State& state)
{
    // The same layout and generator as in run, so libyuv and the kernels convert identical source
    // bytes.
    buffer_image src("I420", {{width, height}, {width / 2, height / 2}, {width / 2, height / 2}});
    buffer_image dst("BGR4", {{4 * width, height}});
    for (auto _ : state) {
        // Pitches are in bytes: 1920 for luma, 960 for each chroma plane and 7680 for the output.
        libyuv::I420ToARGB(src.desc.planes[0].data, width, src.desc.planes[1].data, width / 2, src.desc.planes[2].data,
                           width / 2, dst.desc.planes[0].data, 4 * width, width, height);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(libyuv_i420)->Unit(benchmark::kMicrosecond);
#endif

} // namespace
