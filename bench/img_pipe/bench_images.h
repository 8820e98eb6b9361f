// What the image pipeline's benchmarks share: four-character format codes,
// frames of pseudo-random bytes in 64-byte aligned blocks, the megapixel
// rate counter, and, when OpenCV is installed, its Bayer conversion and its
// route to the colour-matrix pipeline's work as baselines.
#pragma once

#include "img_pipe/img_descriptor.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#ifdef ORV_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <functional>
#endif

namespace img_pipe_bench {

inline uint32_t fcc(const char* code)
{
    return gds_helper::make_fourcc(code[0], code[1], code[2], code[3]);
}

struct free_deleter {
    void operator()(uint8_t* p) const noexcept { std::free(p); }
};

// A frame of the format in one block starting `offset` bytes past a 64-byte
// boundary (consumers' allocators give 16, 32 or 48 as often as 0), every
// plane filled with the same xorshift sequence whatever the benchmark.
struct bench_image {
    std::unique_ptr<uint8_t, free_deleter> storage;
    img::img_descriptor d{};

    bench_image(const char* format, int32_t w, int32_t h, int32_t offset = 0)
    {
        const int32_t size = img_pipe::img_size(fcc(format), w, h);
        const std::size_t bytes = static_cast<std::size_t>(size) + static_cast<std::size_t>(offset);
        storage.reset(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64)));
        uint8_t* start = storage.get() + offset;
        uint32_t v = 2463534242u;
        for (int32_t i = 0; i < size; ++i) {
            v ^= v << 13, v ^= v >> 17, v ^= v << 5;
            start[i] = static_cast<uint8_t>(v);
        }
        d = img::make_img_descriptor(fcc(format), w, h, size, start);
    }
    uint8_t* data() const { return d.planes[0].data; }
};

// The rate of w x h frames the benchmark's iterations went through ("MP/s").
inline void count_megapixels(benchmark::State& state, int64_t w, int64_t h)
{
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(w * h) *
                                                    1e-6,
                                                benchmark::Counter::kIsRate);
}

#ifdef ORV_BENCH_OPENCV
// cvtColor with `code` from `src` into `dst` each iteration, on the threads
// OpenCV is set to; the rate of w x h frames.
inline void run_cvt_color(benchmark::State& state, const cv::Mat& src, cv::Mat& dst, int code, int64_t w, int64_t h)
{
    for (auto _ : state) {
        cv::cvtColor(src, dst, code);
        benchmark::ClobberMemory();
    }
    count_megapixels(state, w, h);
}

// cvtColor with `code` from a one-channel w x h mosaic of `depth` (random
// samples) into `channels`.
inline void run_opencv_bayer(benchmark::State& state, int code, int depth, int channels, int32_t w, int32_t h)
{
    cv::Mat src(h, w, CV_MAKETYPE(depth, 1));
    cv::randu(src, 0, depth == CV_8U ? 255 : 65535);
    cv::Mat dst(h, w, CV_MAKETYPE(depth, channels));
    run_cvt_color(state, src, dst, code, w, h);
}
#endif

#ifdef ORV_BENCH_OPENCV
/// The frame's first plane as an OpenCV matrix of `type` (no copy).
inline cv::Mat mat_of(const bench_image& image, int type)
{
    const img::img_descriptor& d = image.d;
    return cv::Mat(d.height, d.width, type, d.planes[0].data, static_cast<std::size_t>(d.planes[0].pitch));
}

/// OpenCV's fastest route to the pipeline's RGGB8 to BGRa8 matrix route:
/// bilinear demosaic into three channels (into four it is about thirty times
/// slower), the colour matrix (`rgb_matrix`, rows and columns R, G, B) by
/// cv::transform, the gamma table when `gamma` is not 1, then BGR to BGRA
/// into the destination. The work is made ready here; the call does it.
inline std::function<void()> opencv_matrix_route(const bench_image& dst, const bench_image& src,
                                                 const float (&rgb_matrix)[9], float gamma)
{
    const cv::Mat s = mat_of(src, CV_8UC1);
    cv::Mat d = mat_of(dst, CV_8UC4);
    auto bgr = std::make_shared<cv::Mat>(src.d.height, src.d.width, CV_8UC3);
    auto mixed = std::make_shared<cv::Mat>(src.d.height, src.d.width, CV_8UC3);
    // cv::transform mixes the channels in the order B, G, R.
    cv::Matx33f m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m(2 - r, 2 - c) = rgb_matrix[3 * r + c];
    const bool with_gamma = gamma != 1.0f;
    cv::Mat lut(1, 256, CV_8UC1);
    for (int i = 0; i < 256; ++i)
        lut.at<uint8_t>(i) = cv::saturate_cast<uint8_t>(255.0 * std::pow(i / 255.0, gamma));
    return [s, d, bgr, mixed, m, lut, with_gamma]() mutable {
        cv::cvtColor(s, *bgr, cv::COLOR_BayerBG2BGR);
        cv::transform(*bgr, *mixed, m);
        if (with_gamma)
            cv::LUT(*mixed, lut, *mixed);
        cv::cvtColor(*mixed, d, cv::COLOR_BGR2BGRA);
    };
}
#endif

} // namespace img_pipe_bench
