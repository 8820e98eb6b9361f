// One-core figures at 1920x1080 for the one-pass matrix demosaic (16-bit
// Bayer to RGB6 and YUGp, 8-bit Bayer to BGR3, BGR4 and I420) of the
// generic, SSE and AVX2 sets, with OpenCV's Bayer conversions (16 and 8
// bits) in the same run when installed (16-bit also on a cache-resident
// frame); and the sharpen/denoise filter on YU8p, Y16 and YUGp.
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_filter_kernels.h"
#include "img_pipe/generic_matrix_demosaic.h"
#include "img_pipe/simd_matrix_demosaic.h"
#include "img_pipe/simd_sharpness_kernels.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#ifdef ORV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using gds_helper::make_fourcc;

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;

// A full frame, and a small one whose source and destination stay in the
// second-level cache, which shows the arithmetic apart from memory traffic.
struct frame_size {
    int32_t w, h;
};
constexpr frame_size full_frame{width, height};
// For RG16 to RGB6 the source takes 2 * 256 * 96 = 49,152 bytes and the destination 8 * 256 * 96 =
// 196,608, together 240 KiB.
constexpr frame_size cached_frame{256, 96};

// The benchmarks are registered whatever the processor, so the ones with an AVX2 kernel ask this
// first; running such a kernel without the features would stop the program with an illegal
// instruction. All three bits must be set.
bool has_avx2()
{
    const uint32_t need = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;
    return (img_pipe::cpu_feature_mask() & need) == need;
}

// Planes one after another, 64-byte aligned, textured source.
struct planar_image {
    // The descriptor's plane pointers refer to this buffer, so it must not be resized after
    // construction, and a copy of the struct would still point at the original's bytes.
    std::vector<uint8_t> bytes;
    img::img_descriptor desc{};

    // A chroma size of 0 means the same as plane 0, so full-resolution planar formats pass just
    // row_bytes and the plane count. I420 passes 960 and 540, which gives 2,073,600 + 2 * 518,400
    // = 3,110,400 bytes before the 64 extra ones.
    planar_image(const char* fourcc, int32_t row_bytes, int32_t planes, int32_t chroma_row_bytes = 0,
                 int32_t chroma_rows = 0, frame_size size = full_frame)
    {
        const int32_t crb = chroma_row_bytes != 0 ? chroma_row_bytes : row_bytes;
        const int32_t crows = chroma_rows != 0 ? chroma_rows : size.h;
        const std::size_t plane0 = std::size_t(row_bytes) * size.h;
        const std::size_t other = std::size_t(crb) * crows;
        bytes.resize(plane0 + other * std::size_t(planes - 1) + 64);
        uint32_t v = 12345;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // The fixed seed gives the same picture in each run. Bits 16 to 19 are used because
            // the low bits of such a generator repeat after a short period. The sum may wrap: 250
            // + 15 = 265 is stored as 9.
            v = v * 1103515245u + 12345u;
            bytes[i] = static_cast<uint8_t>((i % 251) + ((v >> 16) & 15));
        }
        desc.fourcc = make_fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]);
        desc.width = size.w;
        desc.height = size.h;
        uint8_t* p = bytes.data();
        desc.planes[0] = {p, row_bytes};
        // Planes after the first are spaced by the chroma plane size. In I420, plane 1 starts at
        // byte 2,073,600 and plane 2 at 2,592,000.
        for (int32_t k = 1; k < planes; ++k)
            desc.planes[k] = {p + plane0 + other * std::size_t(k - 1), crb};
    }
};

void report(benchmark::State& state, frame_size size = full_frame)
{
    // Items are pixels. Starting the product with int64_t keeps it in 64 bits over many
    // iterations.
    state.SetItemsProcessed(state.iterations() * int64_t{size.w} * size.h);
}

// Kernel is deduced as a plain function pointer, so the call stays indirect and costs the same for
// each set.
template <typename Kernel>
void run_matrix(benchmark::State& state, Kernel kernel, planar_image& dst, planar_image& src)
{
    // Default parameters, the same for each set, so that the figures differ by kernel and not by
    // settings.
    const img_pipe::transform_params p;
    for (auto _ : state) {
        kernel(dst.desc, src.desc, p);
        benchmark::ClobberMemory();
    }
    // The size comes from the source descriptor, so the small frame is counted with its own 24,576
    // pixels.
    report(state, {src.desc.width, src.desc.height});
}

enum class level { generic, sse, avx2 };

void matrix_rg16_rgb6(benchmark::State& state, level l, frame_size size = full_frame)
{
    if (l == level::avx2 && !has_avx2())
        return state.SkipWithError("no AVX2");
    // RG16 has 2 bytes a pixel and RGB6 has 8, so a full row grows from 3840 to 15,360 bytes.
    planar_image src("RG16", 2 * size.w, 1, 0, 0, size), dst("RGB6", 8 * size.w, 1, 0, 0, size);
    // The three functions must share one pointer type for this expression to compile. They are the
    // ones matrix_rg16_yugp uses as well, so the output format reaches them through the
    // destination descriptor alone.
    run_matrix(state,
               l == level::generic ? &img_pipe::kernels_generic::demosaic_matrix_by16
               : l == level::sse   ? &img_pipe::kernels_sse::matrix_from_bayer16
                                   : &img_pipe::kernels_avx2::matrix_from_bayer16,
               dst, src);
}

void matrix_rg16_yugp(benchmark::State& state, level l)
{
    if (l == level::avx2 && !has_avx2())
        return state.SkipWithError("no AVX2");
    // YUGp is three full-size planes of 2 bytes a sample, 6 bytes a pixel in all, against 8 for
    // RGB6.
    planar_image src("RG16", 2 * width, 1), dst("YUGp", 2 * width, 3);
    run_matrix(state,
               l == level::generic ? &img_pipe::kernels_generic::demosaic_matrix_by16
               : l == level::sse   ? &img_pipe::kernels_sse::matrix_from_bayer16
                                   : &img_pipe::kernels_avx2::matrix_from_bayer16,
               dst, src);
}

// Nothing checks bpp against the format code, so the two must be passed as a matching pair: 3 with
// BGR3 (5760 bytes a row), 4 with BGR4 (7680). Too small a value would make the buffer shorter
// than the picture.
void matrix_rggb_bgr(benchmark::State& state, level l, const char* out, int32_t bpp)
{
    if (l == level::avx2 && !has_avx2())
        return state.SkipWithError("no AVX2");
    planar_image src("RGGB", width, 1), dst(out, bpp * width, 1);
    run_matrix(state,
               l == level::generic ? &img_pipe::kernels_generic::demosaic_matrix_by8
               : l == level::sse   ? &img_pipe::kernels_sse::matrix_from_bayer8
                                   : &img_pipe::kernels_avx2::matrix_from_bayer8,
               dst, src);
}

// The choice is between the generic and the SSE function, so no AVX2 check is needed. Chroma is
// halved both ways, which relies on an even width and height.
void matrix_rggb_i420(benchmark::State& state, level l)
{
    planar_image src("RGGB", width, 1), dst("I420", width, 3, width / 2, height / 2);
    run_matrix(state,
               l == level::generic ? &img_pipe::kernels_generic::demosaic_matrix_by8_to_i420
                                   : &img_pipe::kernels_sse::matrix_i420_from_bayer8,
               dst, src);
}

// The second argument becomes the name's suffix, as in "matrix_rg16_rgb6/generic"; those after it
// are passed to the function behind the state.
BENCHMARK_CAPTURE(matrix_rg16_rgb6, generic, level::generic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rg16_rgb6, sse, level::sse)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rg16_rgb6, avx2, level::avx2)->Unit(benchmark::kMicrosecond);
// Compare with the full-frame figures per item, not per iteration: this frame has 24,576 pixels
// against 2,073,600.
BENCHMARK_CAPTURE(matrix_rg16_rgb6, sse_cached, level::sse, cached_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rg16_rgb6, avx2_cached, level::avx2, cached_frame)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rg16_yugp, sse, level::sse)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rg16_yugp, avx2, level::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_bgr, bgr3_generic, level::generic, "BGR3", 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_bgr, bgr3_sse, level::sse, "BGR3", 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_bgr, bgr3_avx2, level::avx2, "BGR3", 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_bgr, bgr4_sse, level::sse, "BGR4", 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_bgr, bgr4_avx2, level::avx2, "BGR4", 4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_i420, generic, level::generic)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(matrix_rggb_i420, sse, level::sse)->Unit(benchmark::kMicrosecond);

#ifdef ORV_BENCH_OPENCV
void opencv_bayer(benchmark::State& state, int depth, int code, frame_size size = full_frame)
{
    cv::setNumThreads(1);
    cv::Mat src(size.h, size.w, depth == 16 ? CV_16UC1 : CV_8UC1);
    // randu's upper bound is exclusive, so the samples reach 65534 or 254. The content is plain
    // noise, unlike the ramp with light noise in planar_image.
    cv::randu(src, 0, depth == 16 ? 65535 : 255);
    // Left empty: cvtColor allocates it in the first iteration and reuses the memory afterwards,
    // as size and type stay the same.
    cv::Mat dst;
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::ClobberMemory();
    }
    report(state, size);
}
BENCHMARK_CAPTURE(opencv_bayer, rg16_to_bgr48, 16, cv::COLOR_BayerRG2BGR)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(opencv_bayer, rg16_to_bgr48_cached, 16, cv::COLOR_BayerRG2BGR, cached_frame)
    ->Unit(benchmark::kMicrosecond);
// Four 16-bit channels make 8 bytes a pixel, the same output volume as RGB6; the BGR case above
// writes 6.
BENCHMARK_CAPTURE(opencv_bayer, rg16_to_bgra64, 16, cv::COLOR_BayerRG2BGRA)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(opencv_bayer, rggb_to_bgr24, 8, cv::COLOR_BayerRG2BGR)->Unit(benchmark::kMicrosecond);
#endif

// bytes is the sample size and selects the 8- or 16-bit kernel. The AVX2 branch has just the
// 16-bit one and ignores bytes, so a capture with level::avx2 must pass 2.
void sharpness(benchmark::State& state, level l, const char* fourcc, int32_t bytes, int32_t planes)
{
    if (l == level::avx2 && !has_avx2())
        return state.SkipWithError("no AVX2");
    planar_image src(fourcc, bytes * width, planes), dst(fourcc, bytes * width, planes);
    // Each level and format runs with the same two strengths, which keeps the figures comparable.
    img_pipe::op_params p;
    p.sharpness = 7;
    p.denoise = 9;
    const img_pipe::two_image_op op =
        l == level::generic ? (bytes == 1 ? &img_pipe::kernels_generic::sharpness_denoise_8
                                          : &img_pipe::kernels_generic::sharpness_denoise_16)
        : l == level::sse   ? (bytes == 1 ? &img_pipe::kernels_sse::sharpness_denoise_8
                                          : &img_pipe::kernels_sse::sharpness_denoise_16)
                            : &img_pipe::kernels_avx2::sharpness_denoise_16;
    for (auto _ : state) {
        op(dst.desc, src.desc, &p);
        benchmark::ClobberMemory();
    }
    // Counts the pixels of one plane, whatever the plane count. YU8p filters 6,220,800 samples a
    // frame but reports 2,073,600 items, so its rate is not directly comparable with that of Y800.
    report(state);
}

BENCHMARK_CAPTURE(sharpness, yu8p_generic, level::generic, "YU8p", 1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, yu8p_sse, level::sse, "YU8p", 1, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, y800_sse, level::sse, "Y800", 1, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, y16_generic, level::generic, "Y16 ", 2, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, y16_sse, level::sse, "Y16 ", 2, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, y16_avx2, level::avx2, "Y16 ", 2, 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, yugp_sse, level::sse, "YUGp", 2, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sharpness, yugp_avx2, level::avx2, "YUGp", 2, 3)->Unit(benchmark::kMicrosecond);

} // namespace
