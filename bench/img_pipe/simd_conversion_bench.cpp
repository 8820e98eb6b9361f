// The SSE and AVX2 YUV, mono/colour and sample-depth conversions against
// the generic set's kernels for the same pairs, one core at 1920x1080, in
// megapixels per second; in the same run OpenCV's grey conversions and
// libyuv's planar 4:4:4 conversion as the baselines a user would otherwise
// pick, when they are installed. The kernels that stream their rows
// ("<src>_to_<dst>/<set>/offset:N_vs_aligned") are also compared call by
// call (bench/support/interleaved.h) with the destination N bytes past a
// cache line against the same block at a line.
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_set.h"

#include "bench_images.h"
#include "interleaved.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

// The image buffers, the lookup keys, the OpenCV headers and the megapixel count all take their
// size from these two constants, so they change together. One frame is 1920 * 1080 = 2,073,600
// pixels.
constexpr int32_t width = 1920;
constexpr int32_t height = 1080;

using img_pipe_bench::fcc;

// A frame of the benchmarks' size.
struct image : img_pipe_bench::bench_image {
    explicit image(const char* format) : bench_image(format, width, height) {}
};

// Returns the first match: the set's tables are searched in order, then its lookup functions. The
// destination code comes before the source code, as in the kernels' own arguments, and swapping
// them would look up the reverse conversion. A null result means the set offers nothing for the
// pair.
img_pipe::table_kernel find_kernel(const img_pipe::kernel_set& set, uint32_t dst, uint32_t src)
{
    const img_pipe::image_key d{dst, width, height, 0}, s{src, width, height, 0};
    for (std::size_t t = 0; t < set.table_count; ++t)
        if (img_pipe::table_kernel k = img_pipe::find_row(set.tables[t](), d, s))
            return k;
    // Reached only when no table row matched, so a row takes precedence over a lookup for the same
    // pair.
    for (std::size_t l = 0; l < set.lookup_count; ++l)
        if (img_pipe::table_kernel k = set.lookups[l](&d, &s))
            return k;
    return nullptr;
}

void report(benchmark::State& state)
{
    img_pipe_bench::count_megapixels(state, width, height);
}

// Both images are built before the loop, so allocation and filling stay out of the timing and each
// iteration converts the same source into the same destination.
void run_kernel(benchmark::State& state, img_pipe::table_kernel kernel, const char* dst_format, const char* src_format)
{
    image src(src_format), dst(dst_format);
    for (auto _ : state) {
        kernel(dst.d, src.d);
        // Makes the compiler treat the written pixels as observed, so stores cannot be dropped or
        // moved out of the iteration.
        benchmark::ClobberMemory();
    }
    report(state);
}

// Destination first, source second, the reverse of the printed name: {"BGR4", "YU8p"} is
// registered as "YU8p_to_BGR4/sse". Codes are four characters long, so the trailing blank of "Y16
// " is part of the code. A pair that a set lacks is skipped for that set.
const char* const pairs[][2] = {
    {"BGR4", "YU8p"}, {"BGR3", "YU8p"}, {"RGB6", "YUGp"}, {"BGR4", "YUGp"}, {"BGR3", "YUGp"},
    {"BGR3", "Y800"}, {"BGR4", "Y800"}, {"RGB6", "Y800"}, {"BGR3", "Y16 "}, {"BGR4", "Y16 "},
    {"RGB6", "Y16 "}, {"Y800", "BGR3"}, {"Y800", "BGR4"}, {"Y800", "RGB6"}, {"Y16 ", "RGB6"},
    {"BGR3", "RGB6"}, {"BGR4", "RGB6"}, {"Y16 ", "Y800"}, {"Y800", "Y16 "}, {"Y12p", "Y16 "},
    {"Y12P", "Y16 "}, {"Y1DP", "Y16 "}, {"Y16 ", "Y10 "}, {"Y16 ", "Y10P"}, {"Y16 ", "Y10p"},
    {"Y16 ", "Y12 "}, {"Y16 ", "Y1DP"}, {"Y16 ", "Y12P"}, {"Y16 ", "Y12p"}, {"Y800", "Y10 "},
    {"Y800", "Y10P"}, {"Y800", "Y10p"}, {"Y800", "Y12 "}, {"Y800", "Y1DP"}, {"Y800", "Y12P"},
    {"Y800", "Y12p"},
};

// The kernel into a destination `offset` bytes past a cache line against
// the same allocation at the line; one source.
void offset_against_aligned(benchmark::State& state, img_pipe::table_kernel kernel, const char* dst_format,
                            const char* src_format, int32_t offset)
{
    const image src(src_format);
    // The moved view starts as far as 48 bytes into this allocation, so the buffer must hold the
    // frame plus the largest registered offset.
    const img_pipe_bench::bench_image dst(dst_format, width, height, 64);
    // Two copies of one descriptor that differ in the data pointer of plane 0, so size and pitch
    // are equal for both. The views overlap and each call overwrites the other's output. Further
    // planes of a planar destination would not be moved.
    img::img_descriptor moved = dst.d, aligned = dst.d;
    moved.planes[0].data = dst.storage.get() + offset;
    aligned.planes[0].data = dst.storage.get();
    // The last argument is the work of one call in megapixels, 1920 * 1080 * 1e-6 = 2.0736.
    orv_bench::run_interleaved(
        state, [&] { kernel(moved, src.d); }, [&] { kernel(aligned, src.d); }, width * height * 1e-6);
}

// The pairs whose SIMD kernels stream their destination rows.
const char* const streamed_pairs[][2] = {{"BGR4", "YUGp"}, {"RGB6", "YUGp"}};

// Builds the list of usable sets once, then registers one benchmark for each pair and set that has
// a kernel, followed by the offset comparisons.
void register_kernels()
{
    const uint32_t mask = img_pipe::cpu_feature_mask();
    struct level {
        const char* name;
        img_pipe::kernel_set set;
    };
    std::vector<level> levels{{"generic", img_pipe::generic_kernel_set()}};
    // Compared with the full mask, since a plain nonzero test would accept a processor that has
    // just one of the two features.
    if ((mask & (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41)) == (img_pipe::cpu_ssse3 | img_pipe::cpu_sse41))
        levels.push_back({"sse", img_pipe::sse_kernel_set()});
    const uint32_t avx2 = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    if ((mask & avx2) == avx2)
        levels.push_back({"avx2", img_pipe::avx2_kernel_set()});
    for (const auto& p : pairs)
        for (const level& l : levels) {
            const img_pipe::table_kernel k = find_kernel(l.set, fcc(p[0]), fcc(p[1]));
            if (k == nullptr)
                continue;
            const std::string name = std::string(p[1]) + "_to_" + p[0] + "/" + l.name;
            const char *dst = p[0], *src = p[1];
            // The lambda runs after this function has returned, so it captures by value; dst and
            // src point to string literals, which outlive it. UseRealTime bases the rates on
            // wall-clock time.
            benchmark::RegisterBenchmark(name.c_str(), [k, dst, src](benchmark::State& s) { run_kernel(s, k, dst, src); })
                ->UseRealTime();
        }
    for (const auto& p : streamed_pairs)
        for (const level& l : levels) {
            const img_pipe::table_kernel k = find_kernel(l.set, fcc(p[0]), fcc(p[1]));
            // The std::string makes this a comparison of characters; comparing the two const char
            // pointers would compare addresses.
            if (k == nullptr || std::string(l.name) == "generic")
                continue;
            const char *dst = p[0], *src = p[1];
            // From a cache-line start, all three offsets keep 16-byte alignment, but only 32 also
            // keeps 32-byte alignment.
            for (const int32_t offset : {16, 32, 48})
                benchmark::RegisterBenchmark((std::string(src) + "_to_" + dst + "/" + l.name + "/offset:" +
                                              std::to_string(offset) + "_vs_aligned")
                                                 .c_str(),
                                             [k, dst, src, offset](benchmark::State& s) {
                                                 offset_against_aligned(s, k, dst, src, offset);
                                             });
        }
}

#ifdef ORV_BENCH_OPENCV
void opencv_bgra_to_gray(benchmark::State& state)
{
    // OpenCV may split a conversion over several threads, which would not compare with the
    // one-core kernels.
    cv::setNumThreads(1);
    image src("BGR4"), dst("Y800");
    // The headers wrap the images' memory without copying it. No step is given, so OpenCV takes
    // the rows as packed: 4 * 1920 = 7680 bytes here.
    const cv::Mat s(height, width, CV_8UC4, src.d.planes[0].data);
    cv::Mat d(height, width, CV_8UC1, dst.d.planes[0].data);
    img_pipe_bench::run_cvt_color(state, s, d, cv::COLOR_BGRA2GRAY, width, height);
}
BENCHMARK(opencv_bgra_to_gray)->UseRealTime();

void opencv_y16_to_y800(benchmark::State& state)
{
    cv::setNumThreads(1);
    image src("Y16 "), dst("Y800");
    const cv::Mat s(height, width, CV_16UC1, src.d.planes[0].data);
    cv::Mat d(height, width, CV_8UC1, dst.d.planes[0].data);
    for (auto _ : state) {
        // The scale maps 16 bits to 8: 32768 becomes 128, while 65535 gives 255.996, which rounds
        // to 256 and saturates to 255. The destination already has the right size and type, so it
        // is written in place.
        s.convertTo(d, CV_8U, 1.0 / 256.0);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(opencv_y16_to_y800)->UseRealTime();
#endif

#ifdef ORV_BENCH_HAVE_LIBYUV
void libyuv_i444_to_argb(benchmark::State& state)
{
    image src("YU8p"), dst("BGR4");
    const img::img_descriptor& s = src.d;
    for (auto _ : state) {
        // libyuv's ARGB lies in memory as B, G, R, A on little-endian machines, the same order in
        // which the OpenCV case reads BGR4.
        libyuv::I444ToARGB(s.planes[0].data, s.planes[0].pitch, s.planes[1].data, s.planes[1].pitch,
                           s.planes[2].data, s.planes[2].pitch, dst.d.planes[0].data, dst.d.planes[0].pitch, width,
                           height);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(libyuv_i444_to_argb)->UseRealTime();
#endif

// Registered before the library's main runs the benchmarks.
[[maybe_unused]] const bool registered = (register_kernels(), true);

} // namespace
