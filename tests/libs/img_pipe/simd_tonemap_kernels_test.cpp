// The vector tone-mapping kernels against an oracle from each level's
// formula with an exact division (the kernels use a refined reciprocal
// estimate, so results may differ by the estimate's error): the row order
// with the saved partner row, odd widths and the final block, a line buffer
// too small, a table of zeros, float samples outside 0..1 or not numbers,
// guard pages and the getters.
#include "img_pipe/simd_tonemap_kernels.h"

#include "img_pipe/generic_tonemap_kernels.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/tonemap.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
namespace simd_tonemap_kernels_test {

using namespace simd_test;
namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

// Selects both the sample type the oracle reads (uint16_t or float) and the arithmetic it copies.
// The two 16-bit kinds share the table index but scale their terms in a different order, so their
// float rounding differs.
enum class kind { sse16, avx2_16, sse_float };

// The negative offset brings the lower clamp into play: a 16-bit sample of 0 over a non-zero table
// entry comes to 65535 * -0.02, about -1311, and has to be stored as 0.
img_pipe::tonemap_factors factors()
{
    img_pipe::tonemap_factors f;
    f.intensity = 0.5f;
    f.global_brightness = 0.3f;
    f.mean = 0.4f;
    f.m = 0.7f;
    f.scale = 1.1f;
    f.offset = -0.02f;
    return f;
}

// Reads sample (x, y) from a snapshot, not from the live image: the descriptor gives just the
// start offset and the pitch. With 17 uint16_t samples and 6 padding bytes the pitch is 40, so
// sample (3, 2) lies at byte 2 * 40 + 3 * 2 = 86. T has to match the image's sample size; memcpy
// lets the address have any alignment.
template <typename T>
T get(const img::img_descriptor& img, const std::vector<std::vector<uint8_t>>& bytes, const image& owner, int64_t x,
      int64_t y)
{
    const std::ptrdiff_t off = img.planes[0].data - owner.planes[0]->data();
    T v;
    std::memcpy(&v, bytes[0].data() + off + y * img.planes[0].pitch + x * static_cast<int64_t>(sizeof(T)), sizeof v);
    return v;
}

// Expected samples (row-major, width x height) from the input image.
template <typename T>
std::vector<double> oracle(kind k, const image& img, const img_pipe::tonemap_lut_cache& cache,
                           const img_pipe::tonemap_factors& f)
{
    // Kernels work in place, so this has to run before the kernel does: all three inputs of a
    // result must be unmodified samples.
    const auto in = snapshot(img);
    const img::img_descriptor& d = img.desc;
    const int64_t w = d.width, h = d.height;
    const std::string code(reinterpret_cast<const char*>(&d.fourcc), 4);
    // True for the layouts whose even rows begin with a red or blue sample; in the others they
    // begin with green. Odd rows are the reverse, which is why colour_first below flips with the
    // row's parity.
    const bool colour_first0 = code == "BG16" || code == "RG16" || code == "BGf0" || code == "RGf0";
    std::vector<double> out(static_cast<std::size_t>(w * h));
    for (int64_t r = 0; r < h; ++r) {
        // The last row has no row below and takes the one above, which has the same Bayer phase.
        // With h = 3 the partner rows are 1, 2, 1. An in-place kernel has already overwritten row
        // 1 by then and needs its old samples. h must be at least 2, otherwise this gives -1.
        const int64_t partner_row = r + 1 < h ? r + 1 : h - 2;
        const bool colour_first = ((r & 1) == 0) == colour_first0;
        for (int64_t j = 0; j < w; ++j) {
            const T x = get<T>(d, in, img, j, r);
            // The right-hand neighbour, or the left-hand one in the last column; both have the
            // same colour, so the sum still holds one red, one green and one blue sample. w must
            // be at least 2.
            const T next = get<T>(d, in, img, j + 1 < w ? j + 1 : j - 1, r);
            // Column of the red or blue sample in the partner row. When this row starts with a
            // colour, the partner row has its own in odd columns: j = 0, 1, 2 give 1, 1, 3.
            // Otherwise they are in even columns: j = 0, 1, 2 give 0, 2, 2.
            int64_t sel = colour_first ? (j | 1) : ((j + 1) & ~int64_t{1});
            // Stepping back by two keeps the colour, where one would land on green. With w = 17, j
            // = 16 gives 17 and then 15; with w = 16, j = 15 gives 16 and then 14.
            if (sel >= w)
                sel -= 2;
            const T partner = get<T>(d, in, img, sel, partner_row);
            double v;
            if (k == kind::sse_float) {
                const float s3 = x + next + partner;
                // 21845 is 65535 / 3, so three samples of 1.0 reach index 65535. The clamp and the
                // NaN test come before the conversion to int, which is undefined for NaN and for
                // values an int can't hold.
                const float level = std::isnan(s3) ? 0.0f : std::min(std::max(s3 * 21845.0f, 0.0f), 65535.0f);
                const int idx = static_cast<int>(std::nearbyint(level));
                const float t = (f.scale * x) / (cache.sigma[idx] + x) + f.offset;
                v = t > 0.0f ? std::min(t, 1.0f) : 0.0; // a NaN gives 0
            } else {
                const uint32_t s3 = static_cast<uint32_t>(x) + static_cast<uint32_t>(next) + static_cast<uint32_t>(partner);
                // Slightly less than a third of the sum, truncated: three samples of 1000 give
                // 3000 * 2730 / 8192 = 999. The largest sum, 196605, gives index 65519, and its
                // product of 536731650 still fits in 32 bits.
                const uint32_t idx = s3 * 2730u / 8192u;
                float t;
                if (k == kind::sse16) {
                    const float xf = static_cast<float>(x);
                    // Keeps the sample in 0..65535 and scales the table entry and the offset up to
                    // match.
                    t = (65535.0f * f.scale * xf) / (65535.0f * cache.sigma[idx] + xf) + 65535.0f * f.offset;
                } else {
                    // Brings the sample down to 0..1 first and applies gain and offset in one
                    // fused step. Mathematically this equals the other 16-bit branch, but the
                    // rounding differs.
                    const float xf = static_cast<float>(x) * (1.0f / 65535.0f);
                    t = std::fma(xf / (cache.sigma[idx] + xf), 65535.0f * f.scale, 65535.0f * f.offset);
                }
                v = t > 0.0f ? std::min(std::nearbyint(t), 65535.0f) : 0.0;
            }
            out[static_cast<std::size_t>(r * w + j)] = v;
        }
    }
    return out;
}

// One kernel with the formula that predicts it and the formats it is run on. The avx2 flag picks
// the processor check a test must make before calling it.
struct kernel_case {
    const char* name;
    img_pipe::image_op kernel;
    kind k;
    std::vector<const char*> formats;
    bool avx2;
};

// The order matters: the out-of-range float test takes entry 2 as the float kernel.
const std::vector<kernel_case>& kernel_cases()
{
    static const std::vector<kernel_case> cases = {
        {"sse16", ks::tonemap_bayer16, kind::sse16, {"BG16", "GB16", "BA16", "RG16"}, false},
        {"avx2_16", ka::tonemap_bayer16, kind::avx2_16, {"BG16", "GB16", "BA16", "RG16"}, true},
        {"sse_float", ks::tonemap_bayer_float, kind::sse_float, {"BGf0", "GBf0", "BAf0", "RGf0"}, false},
    };
    return cases;
}

// Owns the factors and tables a kernel call refers to. params() stores pointers to them, so this
// object must outlive the op_params, and changes to f are seen through parameters made earlier.
struct tables {
    std::unique_ptr<img_pipe::lut_context> lut = std::make_unique<img_pipe::lut_context>();
    img_pipe::tonemap_factors f = factors();

    // A kernel's parameters: these factors and tables, `scratch` as its line buffer.
    img_pipe::op_params params(uint8_t* scratch, std::size_t scratch_size) const
    {
        img_pipe::op_params p;
        p.tonemap_params = &f;
        p.lut = lut.get();
        p.scratch = scratch;
        p.scratch_size = scratch_size;
        return p;
    }
};

// A line buffer as large as the kernels need for rows of `img`.
std::vector<uint8_t> line_buffer(const image& img)
{
    return std::vector<uint8_t>(
        static_cast<std::size_t>(img_pipe::unpack_line_buffer_size(img.desc.fourcc, img.desc.width)));
}

// A float Bayer image: 4 bytes a sample, values from the list, cycled.
image float_image(const char* f, int w, int h, int pad, const std::vector<float>& values)
{
    // planes_of has no entry for the float formats and would allow one byte a sample. An 8-bit
    // image four times as wide gets the right pitch and buffer size; format and width are then
    // corrected in the descriptor.
    image img = make_image("Y800", 4 * w, h, pad);
    img.desc.fourcc = fcc(f);
    img.desc.width = w;
    std::size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, ++i)
            std::memcpy(img.desc.planes[0].data + y * img.desc.planes[0].pitch + 4 * x, &values[i % values.size()], 4);
    return img;
}

// Runs the kernel and compares every sample within tol and every padding
// byte unchanged.
void check(const kernel_case& k, image& img, tables& t, double tol, const std::string& what)
{
    // Has to precede the oracle, which reads sigma from this same cache; the kernel is handed the
    // same tables.
    img_pipe::tonemap_lut_cache::update_params(t.lut->tonemap.cache, t.f);
    const bool is_float = k.k == kind::sse_float;
    const std::vector<double> want = is_float ? oracle<float>(k.k, img, t.lut->tonemap.cache, t.f)
                                              : oracle<uint16_t>(k.k, img, t.lut->tonemap.cache, t.f);
    const auto before = snapshot(img);
    const int64_t line = img_pipe::unpack_line_buffer_size(img.desc.fourcc, img.desc.width);
    // Exactly the required size and ending at a guard page, so a kernel that runs past its line
    // buffer faults here.
    guarded_buffer scratch(static_cast<std::size_t>(line));
    const img_pipe::op_params p = t.params(scratch.data(), static_cast<std::size_t>(line));
    k.kernel(img.desc, &p);
    const auto after = snapshot(img);
    const int64_t w = img.desc.width, h = img.desc.height, bytes = is_float ? 4 : 2;
    const std::ptrdiff_t off = img.desc.planes[0].data - img.planes[0]->data();
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            const double got = is_float ? get<float>(img.desc, after, img, x, y) : get<uint16_t>(img.desc, after, img, x, y);
            ASSERT_NEAR(got, want[static_cast<std::size_t>(y * w + x)], tol)
                << k.name << " " << what << " at " << x << "," << y;
        }
        // The buffer ends with the last row's samples, so that row has no padding to compare. The
        // others are compared with the earlier snapshot, not with the canary, because fill_random
        // also overwrites padding.
        if (y + 1 < h) {
            const std::size_t gap = static_cast<std::size_t>(off + y * img.desc.planes[0].pitch + w * bytes);
            for (std::size_t i = gap; i < static_cast<std::size_t>(off + (y + 1) * img.desc.planes[0].pitch); ++i)
                ASSERT_EQ(after[0][i], before[0][i]) << k.name << " padding of row " << y;
        }
    }
}

TEST(simd_tonemap, every_kernel_equals_its_formula)
{
    tables t;
    for (const kernel_case& k : kernel_cases()) {
        if (k.avx2 ? !has_avx2() : !has_sse())
            continue;
        for (const char* f : k.formats)
            for (int w : {16, 17, 23, 24, 33, 50})
                for (int h : {2, 3, 5}) {
                    const std::string what = std::string(f) + " " + std::to_string(w) + "x" + std::to_string(h);
                    if (k.k == kind::sse_float) {
                        std::vector<float> values;
                        // 37 and 97 share no factor, so the list holds each of 0/96 to 96/96 once,
                        // in scattered order: 0, 37, 74, 14 and so on. Neighbouring samples
                        // therefore differ clearly, and a wrong neighbour or partner changes the
                        // sum.
                        for (int i = 0; i < 97; ++i)
                            values.push_back(static_cast<float>((i * 37) % 97) / 96.0f);
                        image img = float_image(f, w, h, 12, values);
                        check(k, img, t, 2e-6, what);
                    } else {
                        image img = make_image(f, w, h, 6);
                        fill_random(img, static_cast<uint32_t>(w * h));
                        // One step of the 16-bit range, enough for a result near a rounding
                        // boundary to fall on the other side.
                        check(k, img, t, 1.0, what);
                    }
                }
    }
}

TEST(simd_tonemap, float_samples_outside_the_range_stay_inside_the_table)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    tables t;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Nine values cycled over rows of 21 shift their position from row to row, so they meet
    // different neighbours and partners. Sums that are NaN or negative must use index 0, and sums
    // above 3 must use index 65535.
    const std::vector<float> values = {nan, -3.0f, 7.5f, 1e30f, -1e30f, 0.5f, 1.0f, 0.0f, 2.0f};
    image img = float_image("RGf0", 21, 4, 0, values);
    check(kernel_cases()[2], img, t, 2e-6, "out of range");
}

TEST(simd_tonemap, a_table_of_zeros_maps_every_sample_to_full_scale)
{
    // Gain 1, offset 0 and T = 0: x / x, so non-zero samples give 65535 and
    // 0 (0 times an infinite reciprocal) gives 0.
    for (const kernel_case& k : kernel_cases()) {
        // The expected values are on the 16-bit scale and the image below is GB16, so the float
        // kernel doesn't fit here.
        if (k.k == kind::sse_float || (k.avx2 ? !has_avx2() : !has_sse()))
            continue;
        tables t;
        t.f.scale = 1.0f;
        t.f.offset = 0.0f;
        auto& cache = t.lut->tonemap.cache;
        // Gives the cache the same four factors that are passed to the kernel. The expected
        // results rely on the zeros written to sigma below still being there when the kernel reads
        // it.
        const float wanted[4] = {t.f.intensity, t.f.global_brightness, t.f.mean, t.f.m};
        std::memcpy(cache.params, wanted, sizeof wanted);
        std::memset(cache.valid, 0, sizeof cache.valid);
        std::fill(std::begin(cache.sigma), std::end(cache.sigma), 0.0f);
        image img = make_image("GB16", 19, 3, 0);
        fill_random(img, 4);
        // Clears both bytes of sample 0, the one sample expected to stay 0. The fixed seed makes
        // the others the same on each run.
        img.desc.planes[0].data[0] = img.desc.planes[0].data[1] = 0;
        std::vector<uint8_t> scratch = line_buffer(img);
        const img_pipe::op_params p = t.params(scratch.data(), scratch.size());
        k.kernel(img.desc, &p);
        for (int i = 0; i < 19 * 3; ++i) {
            // Joins the low and high byte. Indexing by i alone works because the image has no
            // padding, so its rows follow one another directly.
            const int v = img.desc.planes[0].data[2 * i] | img.desc.planes[0].data[2 * i + 1] << 8;
            EXPECT_NEAR(v, i == 0 ? 0 : 65535, 1) << k.name << " sample " << i;
        }
    }
}

TEST(simd_tonemap, without_a_large_enough_line_buffer_nothing_changes)
{
    for (const kernel_case& k : kernel_cases()) {
        if (k.avx2 ? !has_avx2() : !has_sse())
            continue;
        tables t;
        // Four bytes a sample is enough for both sample types. The 16-bit kernels use half of each
        // row, and the snapshots also cover the unused half.
        image img = make_image("Y800", 4 * 32, 3, 0);
        img.desc.fourcc = fcc(k.formats.front());
        img.desc.width = 32;
        fill_random(img, 5);
        if (k.k == kind::sse_float)
            for (int i = 0; i < 32 * 3; ++i) {
                const float v = 0.25f;
                std::memcpy(img.desc.planes[0].data + 4 * i, &v, 4);
            }
        const auto before = snapshot(img);
        std::vector<uint8_t> scratch = line_buffer(img);
        // One byte short, the closest size that has to be refused.
        img_pipe::op_params p = t.params(scratch.data(), scratch.size() - 1);
        k.kernel(img.desc, &p);
        EXPECT_EQ(snapshot(img), before) << k.name << " short buffer";
        // With the full size restored, the missing tables are the one remaining reason for the
        // kernel to leave the image alone.
        p.scratch_size = scratch.size();
        p.lut = nullptr;
        k.kernel(img.desc, &p);
        EXPECT_EQ(snapshot(img), before) << k.name << " no tables";
    }
}

// One picture whatever the processor: each vector kernel against the
// portable one on the same image, even and odd widths and both colour
// phases. They may differ only by the levels' index rounding, reciprocal
// and final rounding; a divisor or partner sample of its own would show.
TEST(simd_tonemap, every_set_tone_maps_like_the_portable_kernel)
{
    namespace kg = img_pipe::kernels_generic;
    for (const kernel_case& k : kernel_cases()) {
        if (k.avx2 ? !has_avx2() : !has_sse())
            continue;
        const bool is_float = k.k == kind::sse_float;
        for (const char* f : k.formats)
            for (int w : {16, 17, 31})
                for (int h : {2, 3}) {
                    tables t;
                    std::vector<float> values;
                    for (int i = 0; i < 89; ++i)
                        values.push_back(static_cast<float>((i * 29) % 89) / 88.0f);
                    image mine = is_float ? float_image(f, w, h, 4, values) : make_image(f, w, h, 4);
                    image theirs = is_float ? float_image(f, w, h, 4, values) : make_image(f, w, h, 4);
                    if (!is_float) {
                        // The same seed gives both images identical bytes, which the comparison
                        // depends on since each kernel overwrites its own input.
                        fill_random(mine, static_cast<uint32_t>(w + h));
                        fill_random(theirs, static_cast<uint32_t>(w + h));
                    }
                    std::vector<uint8_t> scratch = line_buffer(mine);
                    const img_pipe::op_params p = t.params(scratch.data(), scratch.size());
                    k.kernel(mine.desc, &p);
                    // A reference into the tables the vector kernel has just used, so both kernels
                    // look up the same sigma. The line buffer can be shared too, as the calls run
                    // one after the other.
                    auto& cache = t.lut->tonemap.cache;
                    if (is_float)
                        kg::tonemap_apply_bayer_float(theirs.desc, t.f, cache, scratch.data(), scratch.size());
                    else
                        kg::tonemap_apply_bayer16(theirs.desc, t.f, cache, scratch.data(), scratch.size());
                    const auto a = snapshot(mine);
                    const auto b = snapshot(theirs);
                    for (int64_t y = 0; y < h; ++y)
                        for (int64_t x = 0; x < w; ++x) {
                            const std::string at = std::string(k.name) + " " + f + " " + std::to_string(w) + "x" +
                                                   std::to_string(h) + " at " + std::to_string(x) + "," +
                                                   std::to_string(y);
                            if (is_float)
                                ASSERT_NEAR(get<float>(mine.desc, a, mine, x, y), get<float>(theirs.desc, b, theirs, x, y),
                                            1e-4)
                                    << at;
                            else
                                ASSERT_NEAR(get<uint16_t>(mine.desc, a, mine, x, y),
                                            get<uint16_t>(theirs.desc, b, theirs, x, y), 8)
                                    << at;
                        }
                }
    }
}

// Pins the smallest accepted size, 16 by 2, by trying 15 columns and then 1 row. The AVX2 getter
// returns null for a float format even at 64 by 4, as the float kernel exists just in the SSE set.
// The last two checks confirm that the kernel sets hand out these same getters.
TEST(simd_tonemap, getters)
{
    auto key = [](const char* f, int w, int h) { return img_pipe::image_key{fcc(f), w, h, 0}; };
    EXPECT_EQ(ks::get_tonemap_kernel(key("BG16", 16, 2)), &ks::tonemap_bayer16);
    EXPECT_EQ(ks::get_tonemap_kernel(key("RGf0", 16, 2)), &ks::tonemap_bayer_float);
    EXPECT_EQ(ks::get_tonemap_kernel(key("BG16", 15, 2)), nullptr);
    EXPECT_EQ(ks::get_tonemap_kernel(key("BG16", 16, 1)), nullptr);
    EXPECT_EQ(ks::get_tonemap_kernel(key("BA81", 64, 4)), nullptr); // 8-bit: the portable level
    EXPECT_EQ(ka::get_tonemap_kernel(key("GB16", 16, 2)), &ka::tonemap_bayer16);
    EXPECT_EQ(ka::get_tonemap_kernel(key("GBf0", 64, 4)), nullptr);
    EXPECT_EQ(img_pipe::sse_kernel_set().get_tonemap_op, &ks::get_tonemap_kernel);
    EXPECT_EQ(img_pipe::avx2_kernel_set().get_tonemap_op, &ka::get_tonemap_kernel);
}

} // namespace simd_tonemap_kernels_test
} // namespace
