// One-core figures at 2448x2048 for the polarization kernels: packing and
// angle/degree/intensity of the portable, SSE and AVX2 sets (each name ends
// in its set; the AVX2 set has no 16-bit angle/degree/intensity kernel).
#include "img_pipe/cpu_features.h"
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/simd_polarization_kernels.h"

#include "gds_helper/fourcc.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

using gds_helper::make_fourcc;

// Both sizes are even because the destination has half of each: 2448x2048 becomes 1224x1024.
constexpr int32_t width = 2448;
constexpr int32_t height = 2048;

bool has(uint32_t need)
{
    return (img_pipe::cpu_feature_mask() & need) == need;
}

struct buffer_image {
    std::vector<uint8_t> bytes;
    img::img_descriptor desc{};

    // h is the number of rows to allocate, which run sets larger than the picture height for
    // planar destinations. The descriptor points into bytes, so the buffer must stay in place
    // while it is used.
    buffer_image(const char* code, int32_t w, int32_t h, int32_t row_bytes)
    {
        bytes.resize(std::size_t(row_bytes) * std::size_t(h));
        uint32_t v = 2463534242u;
        for (auto& b : bytes) {
            v ^= v << 13;
            v ^= v >> 17;
            v ^= v << 5;
            b = static_cast<uint8_t>(v);
        }
        desc.fourcc = make_fourcc(code[0], code[1], code[2], code[3]);
        desc.width = w;
        desc.height = h;
        // The size covers the whole buffer, all planes included. The largest here is 4896 * 2048 =
        // 10,027,008 bytes, well within int32_t.
        desc.size = static_cast<int32_t>(bytes.size());
        desc.planes[0] = {bytes.data(), row_bytes};
    }
};

// sample_bytes of the source; dst_bytes a destination pixel; planar
// destinations hold four planes of height/2 rows.
void run(benchmark::State& state, img_pipe::table_kernel kernel, uint32_t need, const char* src_code,
         int sample_bytes, const char* dst_code, int dst_bytes, bool planar)
{
    // Checked before the buffers are built; without it, a kernel could hit an instruction the
    // processor does not have.
    if (!has(need)) {
        state.SkipWithError("processor lacks the instruction set");
        return;
    }
    const buffer_image src(src_code, width, height, width * sample_bytes);
    // Four planes of 1024 rows make 4096, which is height * 2. ADI1 with 4896 * 1024 bytes and
    // ADp1 with 1224 * 4096 therefore both take 5,013,504 bytes.
    buffer_image dst(dst_code, width / 2, planar ? height * 2 : height / 2, width / 2 * dst_bytes);
    // The constructor stored the allocated row count, 4096 for planar output. The kernel needs the
    // picture height, 1024, while desc.size still spans all four planes.
    dst.desc.height = height / 2;
    for (auto _ : state) {
        kernel(dst.desc, src.desc);
        // Handing over the buffer's address makes its contents count as used, so the kernel's
        // writes are kept.
        benchmark::DoNotOptimize(dst.bytes.data());
    }
    // Counts source bytes, not pixels: a frame is 5,013,504 bytes at 8 bits and 10,027,008 at 16.
    // At the same pixel rate a 16-bit kernel thus shows twice the figure.
    state.SetBytesProcessed(int64_t(state.iterations()) * width * height * sample_bytes);
}

namespace kg = img_pipe::kernels_generic;
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;
constexpr uint32_t sse = img_pipe::cpu_ssse3 | img_pipe::cpu_sse41;
constexpr uint32_t avx2 = img_pipe::cpu_avx | img_pipe::cpu_avx2 | img_pipe::cpu_fma;

// After the name come the kernel, the features it needs, the source code and its bytes a sample,
// then the destination code, its bytes a pixel and the planar flag. The buffers are sized from
// these numbers, so they must fit the codes.
BENCHMARK_CAPTURE(run, pack8_generic, kg::pol_pack8, img_pipe::cpu_generic, "P180", 1, "PPM1", 4, false);
BENCHMARK_CAPTURE(run, pack8_sse, ks::pol_pack8, sse, "P180", 1, "PPM1", 4, false);
BENCHMARK_CAPTURE(run, pack8_avx2, ka::pol_pack8, avx2, "P180", 1, "PPM1", 4, false);
BENCHMARK_CAPTURE(run, pack16_generic, kg::pol_pack16, img_pipe::cpu_generic, "P116", 2, "PPM2", 8, false);
BENCHMARK_CAPTURE(run, pack16_sse, ks::pol_pack16, sse, "P116", 2, "PPM2", 8, false);
BENCHMARK_CAPTURE(run, pack16_avx2, ka::pol_pack16, avx2, "P116", 2, "PPM2", 8, false);
BENCHMARK_CAPTURE(run, adi8_generic, kg::pol_adi8, img_pipe::cpu_generic, "P180", 1, "ADI1", 4, false);
BENCHMARK_CAPTURE(run, adi8_sse, ks::pol_adi8, sse, "P180", 1, "ADI1", 4, false);
BENCHMARK_CAPTURE(run, adi8_avx2, ka::pol_adi8, avx2, "P180", 1, "ADI1", 4, false);
// In the planar captures the destination size is that of one sample in one plane, 1 here against 4
// for the interleaved ADI1.
BENCHMARK_CAPTURE(run, adi8_planar_generic, kg::pol_adi8_planar, img_pipe::cpu_generic, "P180", 1, "ADp1", 1, true);
BENCHMARK_CAPTURE(run, adi8_planar_sse, ks::pol_adi8_planar, sse, "P180", 1, "ADp1", 1, true);
BENCHMARK_CAPTURE(run, adi8_planar_avx2, ka::pol_adi8_planar, avx2, "P180", 1, "ADp1", 1, true);
BENCHMARK_CAPTURE(run, adi16_generic, kg::pol_adi16, img_pipe::cpu_generic, "P116", 2, "ADI2", 8, false);
BENCHMARK_CAPTURE(run, adi16_sse, ks::pol_adi16, sse, "P116", 2, "ADI2", 8, false);
BENCHMARK_CAPTURE(run, adi16_planar_generic, kg::pol_adi16_planar, img_pipe::cpu_generic, "P116", 2, "ADp2", 2, true);
BENCHMARK_CAPTURE(run, adi16_planar_sse, ks::pol_adi16_planar, sse, "P116", 2, "ADp2", 2, true);

} // namespace
