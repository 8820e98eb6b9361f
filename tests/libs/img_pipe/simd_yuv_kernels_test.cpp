// Planar YUV to BGR kernels of the SSE and AVX2 sets against a scalar oracle
// written from the colour equations, on images whose planes end at a guard
// page and whose row padding holds canaries; golden values, the row walk at
// awkward widths, aligned and unaligned destinations, table fall-through and
// striped == whole through the dispatch.
#include "img_pipe/simd_yuv_kernels.h"

#include "fixed_point_oracle.h"
#include "fourcc_text.h"
#include "gds_helper/fourcc.h"
#include "guarded_buffer.h"
#include "img_pipe/cpu_features.h"
#include "img_pipe/kernel_set.h"
#include "kernel_bench.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
namespace simd_yuv_kernels_test {

using orv_test::guarded_buffer;
using yuv_kernel = void (*)(img::img_descriptor, img::img_descriptor);
using img_pipe_test::fcc;
using simd_test::has_sse;
using simd_test::has_avx2;

// ---- The oracle, from the equations -------------------------------------

using bgr = std::array<int, 3>;
using simd_test::rounding_multiply;

// Both ends are inclusive. The 16-bit oracle passes 65535 as hi, so an underflowing channel
// becomes 0 and an overflowing one 65535.
int clamp(int v, int hi)
{
    return v < 0 ? 0 : (v > hi ? hi : v);
}

// Channels come back in B, G, R order, the byte order expected_pixel writes to memory, so the
// order here must not be swapped.
bgr yuv8(int y, int u, int v)
{
    const simd_test::yuv8_bgr c = simd_test::yuv8_to_bgr(y, u, v);
    return {c.b, c.g, c.r};
}

// Rounds toward minus infinity, where plain C++ division would round toward zero: -1 gives -((1 +
// 16383) / 16384) = -1, -16384 also gives -1, and -16385 gives -2. This is the result of an
// arithmetic right shift by 14.
int floor_div_16384(int64_t x)
{
    return static_cast<int>(x >= 0 ? x / 16384 : -((-x + 16383) / 16384));
}

// Full-range 16-bit conversion in fixed point with 14 fraction bits. Channels are returned as B,
// G, R and stay 16 bits wide; expected_pixel narrows them for the 8-bit outputs.
bgr yuv16_integer(int y, int u, int v)
{
    // Scaling Y by 16384 puts it on the scale of the coefficients, so the sum is divided once and
    // luma and chroma share one rounding step. Chroma is centred on 32768, which makes u = v =
    // 32768 a pure grey with all channels equal to Y.
    const int64_t y14 = int64_t{16384} * y, uc = u - 32768, vc = v - 32768;
    return {clamp(floor_div_16384(y14 + 28999 * uc), 65535),
            clamp(floor_div_16384(y14 - 5636 * uc - 11698 * vc), 65535),
            clamp(floor_div_16384(y14 + 22986 * vc), 65535)};
}

// ---- Kernels under test --------------------------------------------------

enum class output { bgr3, bgr4, rgb6 };

// One kernel with what the tests need to call it and predict its output. Source format, sample
// size, destination format and the oracle are all derived from these fields, so a wrong flag here
// shows up as pixel mismatches and not as a build error.
struct kernel_case {
    const char* name;
    yuv_kernel kernel;
    // Selects which processor check runnable makes; false means the SSE check.
    bool avx2;
    // True pairs the kernel with YUGp and two-byte samples, false with YU8p and one-byte samples.
    bool sixteen_bit_source;
    output out;
    // Narrowest image the kernel converts. The sweeps skip widths below it, and at one pixel less
    // the kernel is required to leave the destination untouched.
    int32_t min_width;
};

namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

// A row added here joins each test that loops over this array, but the table lookup and dispatch
// tests keep their own lists. The AVX2 BGR4 kernel for YU8p is the one entry that needs 32 pixels;
// the others start at 16.
const kernel_case kernels[] = {
    {"sse_bgr4_yu8p", ks::bgr4_from_yu8p, false, false, output::bgr4, 16},
    {"sse_bgr3_yu8p", ks::bgr3_from_yu8p, false, false, output::bgr3, 16},
    {"sse_rgb6_yugp", ks::rgb6_from_yugp, false, true, output::rgb6, 16},
    {"sse_bgr4_yugp", ks::bgr4_from_yugp, false, true, output::bgr4, 16},
    {"sse_bgr3_yugp", ks::bgr3_from_yugp, false, true, output::bgr3, 16},
    {"avx2_bgr4_yu8p", ka::bgr4_from_yu8p, true, false, output::bgr4, 32},
    {"avx2_bgr3_yu8p", ka::bgr3_from_yu8p, true, false, output::bgr3, 16},
    {"avx2_rgb6_yugp", ka::rgb6_from_yugp, true, true, output::rgb6, 16},
    {"avx2_bgr4_yugp", ka::bgr4_from_yugp, true, true, output::bgr4, 16},
    {"avx2_bgr3_yugp", ka::bgr3_from_yugp, true, true, output::bgr3, 16},
};

// Each loop over the kernels asks this before calling one, because executing instructions the
// processor lacks would end the whole test process.
bool runnable(const kernel_case& k)
{
    return k.avx2 ? has_avx2() : has_sse();
}

// RGB6 takes 8 bytes, not 6: four 16-bit words, the last of them alpha.
int bytes_per_pixel(output o)
{
    return o == output::bgr3 ? 3 : (o == output::bgr4 ? 4 : 8);
}

// Expected output pixel: channel values and alpha as the kernel writes them.
std::vector<uint8_t> expected_pixel(const kernel_case& k, int y, int u, int v)
{
    // An 8-bit source is paired only with 8-bit outputs in the kernel list, so this branch has no
    // RGB6 case.
    if (!k.sixteen_bit_source) {
        const bgr p = yuv8(y, u, v);
        std::vector<uint8_t> out{static_cast<uint8_t>(p[0]), static_cast<uint8_t>(p[1]), static_cast<uint8_t>(p[2])};
        if (k.out == output::bgr4)
            out.push_back(255);
        return out;
    }
    const bgr p = yuv16_integer(y, u, v);
    std::vector<uint8_t> out;
    if (k.out == output::rgb6) {
        // Words are stored low byte first, and the appended 65535 is the opaque alpha word.
        for (int c : {p[0], p[1], p[2], 65535}) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        return out;
    }
    // The low byte is dropped, not rounded: 65535 becomes 255 and 36628 becomes 143. Rounding to
    // nearest here would disagree with the golden test, which narrows its words in the same way.
    for (int c : p)
        out.push_back(static_cast<uint8_t>(c >> 8));
    if (k.out == output::bgr4)
        out.push_back(255);
    return out;
}

// ---- Guard-page images ---------------------------------------------------

using simd_test::canary;
using simd_test::plane_buffer;

// Three planes of equal size, so chroma has one sample per pixel and is not subsampled. The
// descriptors made from it hold raw pointers into the planes, so the source must outlive the
// kernel call.
struct yuv_source {
    std::array<plane_buffer, 3> planes;
    int32_t sample_bytes;

    yuv_source(int32_t width, int32_t height, bool sixteen_bit, int32_t padding)
        : planes{plane_buffer(width * (sixteen_bit ? 2 : 1), height, padding, 0),
                 plane_buffer(width * (sixteen_bit ? 2 : 1), height, padding, 0),
                 plane_buffer(width * (sixteen_bit ? 2 : 1), height, padding, 0)},
          sample_bytes(sixteen_bit ? 2 : 1)
    {
    }
    // Reads one sample, low byte first for 16-bit data. The oracle takes its inputs through this,
    // with planes 0, 1 and 2 as Y, U and V.
    int sample(int plane, int32_t x, int32_t y) const
    {
        const uint8_t* p = planes[plane].row(y) + x * sample_bytes;
        return sample_bytes == 1 ? p[0] : p[0] | (p[1] << 8);
    }
    // Width and height come from the caller and not from the buffers, which lets a test declare an
    // image narrower than its memory.
    img::img_descriptor descriptor(const char* format, int32_t width, int32_t height) const
    {
        img::img_descriptor d;
        d.fourcc = fcc(format);
        d.width = width;
        d.height = height;
        for (int k = 0; k < 3; ++k)
            d.planes[k] = {planes[k].first_row, planes[k].pitch};
        return d;
    }
};

// Writes row_bytes bytes in each row and nothing beyond them. For 16-bit sources both bytes of a
// sample are random, so values spread over the whole range and the clamps are exercised too.
// std::mt19937 has a fixed output sequence, so a seed gives the same image on each platform.
void fill_random(yuv_source& src, int32_t height, uint32_t seed)
{
    std::mt19937 rng(seed);
    for (plane_buffer& p : src.planes)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t i = 0; i < p.row_bytes; ++i)
                p.row(y)[i] = static_cast<uint8_t>(rng());
}

// The buffer is taken by const reference, yet the kernel writes its pixels through the first_row
// pointer copied into the descriptor.
img::img_descriptor dst_descriptor(const kernel_case& k, const plane_buffer& dst, int32_t width, int32_t height)
{
    img::img_descriptor d;
    d.fourcc = fcc(k.out == output::bgr3 ? "BGR3" : (k.out == output::bgr4 ? "BGR4" : "RGB6"));
    d.width = width;
    d.height = height;
    d.planes[0] = {dst.first_row, dst.pitch};
    return d;
}

// Converts one width x height image and checks every pixel against the
// oracle and every byte outside the pixels against the canary.
void check_against_oracle(const kernel_case& k, int32_t width, int32_t height, int32_t padding, int32_t dst_lead,
                          int32_t dst_padding)
{
    SCOPED_TRACE(std::string(k.name) + " " + std::to_string(width) + "x" + std::to_string(height) + " padding " +
                 std::to_string(padding) + " dst lead " + std::to_string(dst_lead) + " dst padding " +
                 std::to_string(dst_padding));
    yuv_source src(width, height, k.sixteen_bit_source, padding);
    // The seed depends only on the size, so a failing case has the same pixels when it is run
    // alone.
    fill_random(src, height, static_cast<uint32_t>(width * 31 + height));
    const int bpp = bytes_per_pixel(k.out);
    const plane_buffer dst(width * bpp, height, dst_padding, dst_lead);
    k.kernel(dst_descriptor(k, dst, width, height), src.descriptor(k.sixteen_bit_source ? "YUGp" : "YU8p", width, height));

    // Reporting stops after five wrong pixels, which keeps a broken kernel from flooding the log;
    // the canary checks below still run.
    int wrong = 0;
    for (int32_t y = 0; y < height && wrong < 5; ++y)
        for (int32_t x = 0; x < width && wrong < 5; ++x) {
            // Whole pixels are compared, alpha included, so a kernel that leaves alpha unset fails
            // here.
            const std::vector<uint8_t> want = expected_pixel(k, src.sample(0, x, y), src.sample(1, x, y), src.sample(2, x, y));
            const std::vector<uint8_t> got(dst.row(y) + x * bpp, dst.row(y) + (x + 1) * bpp);
            if (got != want) {
                ++wrong;
                ADD_FAILURE() << "pixel " << x << "," << y << " (Y " << src.sample(0, x, y) << " U "
                              << src.sample(1, x, y) << " V " << src.sample(2, x, y) << ")";
            }
        }
    // The first dst_lead bytes of the memory lie before row 0. A failing ASSERT leaves only this
    // helper, so the calling sweep goes on with its next layout.
    const std::span<const uint8_t> all = dst.memory->bytes();
    for (std::size_t i = 0; i < static_cast<std::size_t>(dst_lead); ++i)
        ASSERT_EQ(all[i], canary) << "byte before the image";
    // The last row is left out because it ends at the guard page: it has no padding behind it, and
    // reading there would fault.
    for (int32_t y = 0; y + 1 < height; ++y)
        for (int32_t i = width * bpp; i < dst.pitch; ++i)
            ASSERT_EQ(dst.row(y)[i], canary) << "row " << y << " padding byte " << i;
}

TEST(simd_yuv_kernels, every_pixel_matches_the_oracle)
{
    // Widths around the block sizes, the unrolled passes and the final block.
    const int32_t widths[] = {16, 17, 21, 31, 32, 33, 37, 48, 63, 64, 65, 100, 127, 128, 133, 200, 259};
    struct layout {
        int32_t height, padding, dst_lead, dst_padding;
    };
    // Aligned destinations (lead 0/32, padding making the pitch a multiple
    // of 32 only for some widths) and unaligned ones in the same sweep.
    const layout layouts[] = {{1, 0, 0, 0}, {3, 5, 4, 3}, {2, 16, 16, 0}, {4, 0, 32, 64}, {3, 7, 0, 12}};
    for (const kernel_case& k : kernels) {
        if (!runnable(k))
            continue;
        for (int32_t w : widths) {
            if (w < k.min_width)
                continue;
            for (const layout& l : layouts)
                check_against_oracle(k, w, l.height, l.padding, l.dst_lead, l.dst_padding);
        }
    }
}

TEST(simd_yuv_kernels, aligned_rows_stream_and_give_the_same_bytes)
{
    // Pitch and start multiples of 32: the streaming paths of the 16-bit
    // kernels, including widths whose final half-blocks are not aligned.
    for (const kernel_case& k : kernels) {
        if (!runnable(k))
            continue;
        for (int32_t w : {16, 21, 24, 37, 40, 64, 72}) {
            if (w < k.min_width)
                continue;
            // For 21 pixels of BGR3 the row is 63 bytes and the padding 1, giving a pitch of 64.
            // The outer remainder keeps an already aligned row at 0 padding instead of 32.
            const int32_t row = w * bytes_per_pixel(k.out);
            const int32_t padding = (32 - row % 32) % 32;
            check_against_oracle(k, w, 3, 0, 0, padding);
        }
    }
}

TEST(simd_yuv_kernels, destinations_at_every_offset_past_a_cache_line_match_the_oracle)
{
    for (const kernel_case& k : kernels) {
        // The kernels that stream their rows: the 16-bit ones and AVX2 BGR4.
        if (!runnable(k) || !(k.sixteen_bit_source || (k.avx2 && k.out == output::bgr4)))
            continue;
        for (int32_t w : {16, 21, 37, 64, 100, 133}) {
            if (w < k.min_width)
                continue;
            // The first four offsets are multiples of 16, the next four only of 4, and the last
            // four not even that. Stepping pixel by pixel cannot always reach alignment: from
            // offset 4, 8-byte RGB6 pixels never meet a 16-byte boundary.
            for (int32_t offset : {0, 16, 32, 48, 4, 8, 12, 40, 1, 2, 3, 6}) {
                // Of these widths only 21 is divisible by three, so it runs with two rows and the
                // others with four. The lead passed below is 0, so the start of the image is moved
                // by the row padding alone.
                const int32_t height = w % 3 == 0 ? 2 : 4;
                check_against_oracle(k, w, height, 3, 0,
                                     simd_test::padding_for_offset(w * bytes_per_pixel(k.out), height, offset));
            }
        }
    }
}

// A 16-bit input triple with its expected B, G, R and alpha words. The 8-bit outputs are derived
// from the same words, so one entry serves the three destination formats.
struct golden {
    std::array<int, 3> yuv;
    std::array<int, 4> words;
};

// Converts a single row of the kernel's minimum width, which is 32 pixels for the AVX2 BGR4 kernel
// on YU8p. The first pixel is checked against the last and the last is returned, as four 16-bit
// words for RGB6 and as plain bytes otherwise.
std::vector<int> convert_one(const kernel_case& k, std::array<int, 3> yuv)
{
    // A uniform 16-pixel row: every pixel must come out alike.
    const int32_t w = k.min_width;
    yuv_source src(w, 1, k.sixteen_bit_source, 0);
    for (int p = 0; p < 3; ++p)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* s = src.planes[p].row(0) + x * src.sample_bytes;
            // Low byte first, matching yuv_source::sample: 40000 is stored as 0x40, 0x9C.
            s[0] = static_cast<uint8_t>(yuv[p]);
            if (src.sample_bytes == 2)
                s[1] = static_cast<uint8_t>(yuv[p] >> 8);
        }
    const int bpp = bytes_per_pixel(k.out);
    const plane_buffer dst(w * bpp, 1, 0, 0);
    k.kernel(dst_descriptor(k, dst, w, 1), src.descriptor(k.sixteen_bit_source ? "YUGp" : "YU8p", w, 1));
    const uint8_t* last = dst.row(0) + (w - 1) * bpp;
    EXPECT_EQ(0, std::memcmp(dst.row(0), last, static_cast<std::size_t>(bpp)));
    std::vector<int> out;
    if (k.out == output::rgb6)
        for (int c = 0; c < 4; ++c)
            out.push_back(last[2 * c] | (last[2 * c + 1] << 8));
    else
        out.assign(last, last + bpp);
    return out;
}

TEST(simd_yuv_kernels, golden_values)
{
    // These cannot be worked out from the 16-bit coefficients. For {100, 200, 50} the blue factor
    // 28999 / 16384 would give 100 + 127 = 227, while the 8-bit kernels are held to 225.
    const std::vector<std::pair<std::array<int, 3>, std::vector<int>>> eight_bit = {
        {{100, 200, 50}, {225, 131, 0, 255}}, {{128, 128, 128}, {128, 128, 128, 255}},
        {{0, 128, 128}, {0, 0, 0, 255}},      {{255, 128, 128}, {255, 255, 255, 255}},
        {{0, 0, 0}, {0, 132, 0, 255}},        {{255, 255, 255}, {255, 124, 255, 255}},
    };
    // In the first entry U is 7232 above centre and V 12768 below it: B = 30000 + 12800 = 42800, G
    // = 30000 + 6628 = 36628, and R = 30000 - 17912.9, floored to 12087. In the all-zero entry
    // green is 2 * (5636 + 11698) = 34668, while blue and red clamp to 0.
    const std::vector<golden> sixteen_bit = {
        {{30000, 40000, 20000}, {42800, 36628, 12087, 65535}},
        {{40000, 32768, 32768}, {40000, 40000, 40000, 65535}},
        {{65535, 65535, 0}, {65535, 65535, 19563, 65535}},
        {{0, 0, 0}, {0, 34668, 0, 65535}},
        {{65535, 32768, 32768}, {65535, 65535, 65535, 65535}},
    };
    for (const kernel_case& k : kernels) {
        if (!runnable(k))
            continue;
        SCOPED_TRACE(k.name);
        if (!k.sixteen_bit_source) {
            for (const auto& [yuv, want] : eight_bit) {
                // BGR3 has no alpha byte, so the fourth expected value is cut off for it.
                const std::vector<int> expect(want.begin(), want.begin() + (k.out == output::bgr4 ? 4 : 3));
                EXPECT_EQ(convert_one(k, yuv), expect) << yuv[0] << " " << yuv[1] << " " << yuv[2];
            }
            continue;
        }
        for (const golden& g : sixteen_bit) {
            const std::array<int, 4>& words = g.words;
            std::vector<int> expect;
            if (k.out == output::rgb6)
                expect.assign(words.begin(), words.end());
            else {
                // The first golden entry becomes 167, 143, 47 when its low bytes are dropped.
                for (int c = 0; c < 3; ++c)
                    expect.push_back(words[c] >> 8);
                if (k.out == output::bgr4)
                    expect.push_back(255);
            }
            EXPECT_EQ(convert_one(k, g.yuv), expect) << g.yuv[0] << " " << g.yuv[1] << " " << g.yuv[2];
        }
    }
}

TEST(simd_yuv_kernels, too_narrow_or_missing_planes_write_nothing)
{
    for (const kernel_case& k : kernels) {
        if (!runnable(k))
            continue;
        SCOPED_TRACE(k.name);
        const int32_t w = k.min_width - 1;
        // The buffers hold the full minimum width although the first call declares one pixel less.
        // A kernel that ignored the limit would therefore still write inside the destination,
        // where the canary check sees it.
        yuv_source src(k.min_width, 1, k.sixteen_bit_source, 0);
        const int bpp = bytes_per_pixel(k.out);
        const plane_buffer dst(k.min_width * bpp, 1, 0, 0);
        img::img_descriptor s = src.descriptor(k.sixteen_bit_source ? "YUGp" : "YU8p", w, 1);
        k.kernel(dst_descriptor(k, dst, w, 1), s);
        // The width is made valid again, so the null V plane is the only reason left to refuse the
        // second call.
        s.width = k.min_width;
        s.planes[2].data = nullptr;
        k.kernel(dst_descriptor(k, dst, k.min_width, 1), s);
        // One check covers both calls, since neither may change a single byte of the destination.
        for (uint8_t b : dst.memory->bytes())
            ASSERT_EQ(b, canary);
    }
}

// Walks the tables of one set in order and returns the first kernel found; a table without a match
// passes the search on to the next. Only the formats and the width vary between lookups, and null
// means that no table of the set takes the pair.
img_pipe::table_kernel find_in(const img_pipe::kernel_set& set, const char* dst, const char* src, int32_t width)
{
    const img_pipe::image_key d{fcc(dst), width, 4, 0}, s{fcc(src), width, 4, 0};
    for (std::size_t t = 0; t < set.table_count; ++t)
        if (img_pipe::table_kernel k = img_pipe::find_row(set.tables[t](), d, s))
            return k;
    return nullptr;
}

// Each set is searched on its own, so null means this set has no kernel, not that the conversion
// is impossible. BGR4 from YU8p at width 31 is null in the AVX2 set, although the SSE set serves
// that pair from 16.
TEST(simd_yuv_kernels, tables_hand_out_the_kernels_from_their_minimum_width)
{
    const img_pipe::kernel_set sse = img_pipe::sse_kernel_set(), avx2 = img_pipe::avx2_kernel_set();
    struct row_case {
        const img_pipe::kernel_set* set;
        const char *dst, *src;
        int32_t width;
        yuv_kernel want;
    };
    const row_case cases[] = {
        {&sse, "BGR4", "YU8p", 16, ks::bgr4_from_yu8p}, {&sse, "BGR3", "YU8p", 17, ks::bgr3_from_yu8p},
        {&sse, "RGB6", "YUGp", 16, ks::rgb6_from_yugp}, {&sse, "BGR4", "YUGp", 21, ks::bgr4_from_yugp},
        {&sse, "BGR3", "YUGp", 16, ks::bgr3_from_yugp}, {&sse, "BGR4", "YU8p", 15, nullptr},
        {&sse, "RGB6", "YUGp", 15, nullptr},            {&avx2, "BGR4", "YU8p", 32, ka::bgr4_from_yu8p},
        {&avx2, "BGR4", "YU8p", 31, nullptr},           {&avx2, "BGR3", "YU8p", 16, ka::bgr3_from_yu8p},
        {&avx2, "BGR3", "YUGp", 16, ka::bgr3_from_yugp}, {&avx2, "BGR4", "YUGp", 16, ka::bgr4_from_yugp},
        {&avx2, "RGB6", "YUGp", 37, ka::rgb6_from_yugp}, {&avx2, "BGR3", "YUGp", 15, nullptr},
    };
    // Function addresses are compared, so a different kernel that produces the same pixels would
    // still fail.
    for (const row_case& c : cases)
        EXPECT_EQ(find_in(*c.set, c.dst, c.src, c.width), c.want)
            << (c.set == &sse ? "sse " : "avx2 ") << c.src << " -> " << c.dst << " width " << c.width;
}

TEST(simd_yuv_kernels, striped_equals_whole_through_the_dispatch)
{
    // Mask 0x0F stops at the SSE set, 0x7F reaches the AVX2 set.
    struct mask_case {
        uint32_t mask;
        bool needs_avx2;
    };
    // Destination first, source second, the argument order of run_conversion; the failure message
    // prints them the other way round.
    const char* pairs[][2] = {{"BGR4", "YU8p"}, {"BGR3", "YU8p"}, {"RGB6", "YUGp"}, {"BGR4", "YUGp"}, {"BGR3", "YUGp"}};
    for (const mask_case m : {mask_case{0x0F, false}, mask_case{0x7F, true}}) {
        // A mask is tried only where the processor has the set it is meant to reach.
        if (m.needs_avx2 ? !has_avx2() : !has_sse())
            continue;
        // The 16-pixel geometry lies below the 32-pixel minimum of the AVX2 BGR4 kernel for YU8p,
        // so under mask 0x7F that pair has to be served by something else. Heights 13 and 9 do not
        // divide evenly into stripes.
        for (const auto& p : pairs)
            for (const orv_test::bench_geometry& g :
                 {orv_test::bench_geometry{16, 8, 0, 0}, orv_test::bench_geometry{37, 13, 5, 4},
                  orv_test::bench_geometry{133, 24, 0, 32}, orv_test::bench_geometry{200, 9, 3, 0}}) {
                // A conversion that did not run counts as a failure, so a pair lost from the
                // dispatch cannot pass unnoticed.
                const orv_test::bench_result r = orv_test::run_conversion(fcc(p[0]), fcc(p[1]), g, m.mask);
                EXPECT_TRUE(r.ran && r.striped_equal && r.padding_intact)
                    << p[1] << " -> " << p[0] << " mask " << m.mask << " at " << g.width << "x" << g.height << ": "
                    << r.describe();
            }
    }
}

} // namespace simd_yuv_kernels_test
} // namespace
