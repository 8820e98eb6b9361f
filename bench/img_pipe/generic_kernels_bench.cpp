// Generic kernels at 1920x1080 in megapixels per second, on one thread and
// striped on all hardware threads, with libyuv's conversions of the same
// pairs measured in the same run when it is installed.
#include "img_pipe/dutils_work_pool.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/transform_state.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#ifdef ORV_BENCH_HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

constexpr int32_t width = 1920;
constexpr int32_t height = 1080;

uint32_t fcc(const char* code)
{
    return gds_helper::make_fourcc(code[0], code[1], code[2], code[3]);
}

// desc points into bytes, so the two must stay together: a copied image_buffer would have a
// descriptor that still refers to the source's pixels.
struct image_buffer {
    image_buffer(const char* format, uint8_t fill)
        : bytes(static_cast<std::size_t>(img_pipe::img_size(fcc(format), width, height)), fill),
          desc(img::make_img_descriptor(fcc(format), width, height, static_cast<int32_t>(bytes.size()), bytes.data()))
    {
    }
    // Must be declared before desc, because members are initialised in declaration order and desc
    // takes the size and address of this vector.
    std::vector<uint8_t> bytes;
    img::img_descriptor desc;
};

void report(benchmark::State& state)
{
    // kIsRate divides the total by the elapsed time. One iteration is 2.0736 megapixels, so 1000
    // iterations in one second show as 2073.6.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * width * height / 1e6,
                                                benchmark::Counter::kIsRate);
}

void generic_conversion(benchmark::State& state, const char* dst_format, const char* src_format)
{
    const auto threads = static_cast<uint32_t>(state.range(0));
    img_pipe::transform_state_create_params params;
    params.use_max_concurrency = 1;
    params.max_concurrency = threads;
    auto transform = img_pipe::create_transform_state(params);
    img_pipe::transform_pipe_params pipe;
    pipe.cpu_level_mask = 1;
    // Kernels are selected once, after the level mask is set and before the loop, so the selection
    // is not part of the measured time.
    transform->select_kernels(pipe);
    image_buffer src(src_format, 0x80);
    image_buffer dst(dst_format, 0);
    for (auto _ : state) {
        // SkipWithError only marks the run as failed; the break is what leaves the loop.
        if (!img_pipe::functions::transform_image(*transform, dst.desc, src.desc)) {
            state.SkipWithError("no kernel");
            break;
        }
        benchmark::ClobberMemory();
    }
    report(state);
}

// hardware_concurrency may return 0 when the count is unknown, hence the floor of 1. Defined above
// the registrations because they read it during static initialisation, which follows the order in
// the file.
const int64_t all_threads = std::max<int64_t>(std::thread::hardware_concurrency(), 1);

// Real time is used since the calling thread's CPU time would leave out work done by pool threads,
// making the striped run look faster than it is.
BENCHMARK_CAPTURE(generic_conversion, yuy2_to_bgr4, "BGR4", "YUY2")->Arg(1)->Arg(all_threads)->UseRealTime();
BENCHMARK_CAPTURE(generic_conversion, i420_to_bgr4, "BGR4", "I420")->Arg(1)->Arg(all_threads)->UseRealTime();
BENCHMARK_CAPTURE(generic_conversion, y10p_to_y16, "Y16 ", "Y10P")->Arg(1)->Arg(all_threads)->UseRealTime();

#ifdef ORV_BENCH_HAVE_LIBYUV
void libyuv_yuy2_to_argb(benchmark::State& state)
{
    image_buffer src("YUY2", 0x80);
    image_buffer dst("BGR4", 0);
    for (auto _ : state) {
        // Strides are in bytes: 3840 for YUY2 at 2 per pixel and 7680 for the output at 4.
        // libyuv's ARGB lies in memory as B, G, R, A, the byte order of BGR4.
        libyuv::YUY2ToARGB(src.bytes.data(), width * 2, dst.bytes.data(), width * 4, width, height);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(libyuv_yuy2_to_argb)->UseRealTime();

void libyuv_i420_to_argb(benchmark::State& state)
{
    image_buffer src("I420", 0x80);
    image_buffer dst("BGR4", 0);
    const img::img_descriptor& s = src.desc;
    for (auto _ : state) {
        // I420 has three planes, so their addresses and pitches come from the descriptor, giving
        // libyuv the same layout the generic kernel gets.
        libyuv::I420ToARGB(s.planes[0].data, s.planes[0].pitch, s.planes[1].data, s.planes[1].pitch, s.planes[2].data,
                           s.planes[2].pitch, dst.bytes.data(), width * 4, width, height);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(libyuv_i420_to_argb)->UseRealTime();
#endif

} // namespace
