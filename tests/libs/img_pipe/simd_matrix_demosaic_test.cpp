// The one-pass matrix demosaic of the SSE and AVX2 sets against an oracle
// written from the shared formulas (exact integer sums; fixed point for
// 8-bit, single precision in one order for 16-bit sources; row replacement,
// borders, I420 chroma), on planes that end at a guard page with canaries in
// the row padding; the portable kernel's bytes from every set; the weights
// against the colour-adjust weights they stand for; the weight sets kept
// between calls follow every change of their inputs, per thread; stripes;
// the tables and their getters.
#include "img_pipe/simd_matrix_demosaic.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/colour_adjust.h"
#include "img_pipe/generic_matrix_demosaic.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/matrix_demosaic_fixed_point.h"
#include "img_pipe/transform_state.h"
#include "simd_test_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {
namespace simd_matrix_demosaic_test {

using img_pipe::transform_params;
using namespace simd_test;

// ---- The oracle -------------------------------------------------------------

enum class level { sse, avx2 };

int sample(const img::img_descriptor& src, bool sixteen, int64_t x, int64_t r)
{
    const uint8_t* row = src.planes[0].data + r * src.planes[0].pitch;
    return sixteen ? row[2 * x] | row[2 * x + 1] << 8 : row[x];
}

int64_t replaced_row(const img::img_descriptor& src, int64_t r)
{
    if (r < 0 && (src.stripe_flags & 1) == 0)
        return r == -1 ? 1 : 0;
    if (r >= src.height && (src.stripe_flags & 2) == 0)
        return r == src.height ? src.height - 2 : src.height - 1;
    return r;
}

struct phases {
    int even, odd;
};

phases phases_of(const std::string& f)
{
    if (f == "BA81" || f == "BG16")
        return {0, 2};
    if (f == "RGGB" || f == "RG16")
        return {3, 1};
    if (f == "GRBG" || f == "BA16")
        return {2, 0};
    return {1, 3};
}

bool is_sixteen(uint32_t f)
{
    return f == fcc("BG16") || f == fcc("GB16") || f == fcc("RG16") || f == fcc("BA16");
}

// The six neighbourhood sums of every computed pixel, borders left out.
using sums = std::array<int64_t, 6>;

template <typename Each>
void for_each_pixel(const img::img_descriptor& src, Each each)
{
    const bool sixteen = is_sixteen(src.fourcc);
    const char code[5] = {static_cast<char>(src.fourcc), static_cast<char>(src.fourcc >> 8),
                          static_cast<char>(src.fourcc >> 16), static_cast<char>(src.fourcc >> 24), 0};
    const phases ph = phases_of(code);
    constexpr int partner[4] = {1, 0, 3, 2};
    const int64_t w = src.width, h = src.height;
    for (int64_t y = 0; y < h; ++y) {
        int64_t r[5];
        for (int d = -2; d <= 2; ++d)
            r[d + 2] = replaced_row(src, y + d);
        auto s = [&](int dy, int64_t x) -> int64_t { return sample(src, sixteen, x, r[dy + 2]); };
        const int row_phase = (y & 1) == 0 ? ph.even : ph.odd;
        for (int64_t x = 2; x <= w - 3; ++x) {
            const sums t = {s(0, x), s(0, x - 1) + s(0, x + 1), s(0, x - 2) + s(0, x + 2), s(-1, x) + s(1, x),
                            s(-1, x - 1) + s(-1, x + 1) + s(1, x - 1) + s(1, x + 1), s(-2, x) + s(2, x)};
            each(x, y, (x & 1) == 0 ? row_phase : partner[row_phase], t);
        }
    }
}

// The three combinations a 16-bit sample is weighed from: for a red or
// blue site C, 2 H1 - H2 + 2 V1 - V2 and -H1 - H2 - V1 + 2 D - V2; for green
// 12 C - H2 + 2 D - V2, 8 H1 - 3 H2 - 8 V1 + 3 V2 and 4 C + 4 H1 + 4 V1 - 3 D.
constexpr int64_t basis16[2][3][6] = {
    {{1, 0, 0, 0, 0, 0}, {0, 2, -1, 2, 0, -1}, {0, -1, -1, -1, 2, -1}},
    {{12, 0, -1, 0, 2, -1}, {0, 8, -3, -8, 0, 3}, {4, 4, 0, 4, -3, 0}},
};

std::array<int64_t, 3> combinations16(int phase, const sums& t)
{
    const auto& rows = basis16[phase == 0 || phase == 3 ? 0 : 1];
    std::array<int64_t, 3> b{};
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 6; ++i)
            b[j] += rows[j][i] * t[i];
    return b;
}

// Channel values of every pixel of the described rows, borders copied.
// 8-bit sources: the weighted sums in exact integers, floored at the
// weights' binary point (the rounding half is in the offsets), saturated.
// 16-bit sources: (offset + b0*m0) + (b1*m1 + b2*m2) of the three
// combinations b, each operation rounded to single precision, limited to
// 0 .. 65535 and truncated.
std::vector<int> oracle_values(const img::img_descriptor& dst, const img::img_descriptor& src,
                               const transform_params& p)
{
    const bool sixteen = is_sixteen(src.fourcc);
    img_pipe::matrix_fixed_weights k;
    img_pipe::matrix_float_weights f;
    if (sixteen)
        img_pipe::build_matrix_float_weights(f, p, dst.fourcc);
    else
        img_pipe::build_matrix_fixed_weights(k, p, dst.fourcc);
    const int64_t w = src.width, h = src.height;
    std::vector<int> v(static_cast<std::size_t>(3 * w * h));
    for_each_pixel(src, [&](int64_t x, int64_t y, int phase, const sums& t) {
        for (int c = 0; c < 3; ++c) {
            int value = 0;
            if (sixteen) {
                const std::array<int64_t, 3> b = combinations16(phase, t);
                const float bf[3] = {static_cast<float>(b[0]), static_cast<float>(b[1]), static_cast<float>(b[2])};
                const float* m = f.m[phase] + 3 * c;
                const float a = f.offset[phase][c] + bf[0] * m[0];
                const float d = bf[1] * m[1] + bf[2] * m[2];
                const float sum = a + d;
                value = sum > 0 ? static_cast<int>(std::min(sum, 65535.0f)) : 0;
            } else {
                int64_t sum = k.offset[phase][c];
                for (int i = 0; i < 6; ++i)
                    sum += t[static_cast<std::size_t>(i)] * k.w[phase][6 * c + i];
                const int64_t floored = sum >= 0 ? sum / (int64_t{1} << k.shift)
                                                 : -((-sum + (int64_t{1} << k.shift) - 1) / (int64_t{1} << k.shift));
                value = static_cast<int>(std::clamp<int64_t>(floored, 0, 255));
            }
            v[static_cast<std::size_t>(3 * (y * w + x) + c)] = value;
        }
    });
    for (int64_t y = 0; y < h; ++y)
        for (int c = 0; c < 3; ++c) {
            auto at = [&](int64_t x) -> int& { return v[static_cast<std::size_t>(3 * (y * w + x) + c)]; };
            at(0) = at(1) = at(2);
            at(w - 2) = at(w - 1) = at(w - 3);
        }
    return v;
}

void put16(uint8_t* p, int v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Expected bytes of every plane buffer of dst, canaries where nothing is
// written; I420 chroma is the rounded mean of each 2x2 block.
std::vector<std::vector<uint8_t>> expected_planes(const image& dst, const std::vector<int>& v)
{
    std::vector<std::vector<uint8_t>> out = snapshot(dst);
    const img::img_descriptor& d = dst.desc;
    const int64_t w = d.width, h = d.height;
    auto row = [&](int k, int64_t y) {
        const std::ptrdiff_t off = d.planes[k].data - dst.planes[static_cast<std::size_t>(k)]->data();
        return out[static_cast<std::size_t>(k)].data() + off + y * d.planes[k].pitch;
    };
    auto val = [&](int64_t x, int64_t y, int c) { return v[static_cast<std::size_t>(3 * (y * w + x) + c)]; };
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            if (d.fourcc == fcc("Y16 ")) {
                put16(row(0, y) + 2 * x, val(x, y, 0));
            } else if (d.fourcc == fcc("YUGp")) {
                for (int c = 0; c < 3; ++c)
                    put16(row(c, y) + 2 * x, val(x, y, c));
            } else if (d.fourcc == fcc("RGB6")) {
                uint8_t* p = row(0, y) + 8 * x;
                put16(p, val(x, y, 2));
                put16(p + 2, val(x, y, 1));
                put16(p + 4, val(x, y, 0));
                put16(p + 6, 65535);
            } else if (d.fourcc == fcc("YU8p")) {
                for (int c = 0; c < 3; ++c)
                    row(c, y)[x] = static_cast<uint8_t>(val(x, y, c));
            } else if (d.fourcc == fcc("BGR4") || d.fourcc == fcc("BGR3")) {
                const int n = d.fourcc == fcc("BGR4") ? 4 : 3;
                uint8_t* p = row(0, y) + n * x;
                p[0] = static_cast<uint8_t>(val(x, y, 2));
                p[1] = static_cast<uint8_t>(val(x, y, 1));
                p[2] = static_cast<uint8_t>(val(x, y, 0));
                if (n == 4)
                    p[3] = 255;
            } else { // I420
                row(0, y)[x] = static_cast<uint8_t>(val(x, y, 0));
            }
        }
    if (d.fourcc == fcc("I420")) {
        const int64_t cw = w / 2;
        for (int64_t y = 0; y < h; y += 2)
            for (int c = 1; c <= 2; ++c) {
                uint8_t* out_row = row(c, y / 2);
                for (int64_t i = 1; i <= cw - 2; ++i) {
                    const int sum =
                        val(2 * i, y, c) + val(2 * i + 1, y, c) + val(2 * i, y + 1, c) + val(2 * i + 1, y + 1, c);
                    out_row[i] = static_cast<uint8_t>((sum + 2) >> 2);
                }
                out_row[0] = out_row[1] = out_row[2];
                out_row[cw - 2] = out_row[cw - 1] = out_row[cw - 3];
            }
    }
    return out;
}

// ---- Kernels under test ----------------------------------------------------

struct kernel_case {
    const char* name;
    img_pipe::matrix_op kernel;
    level lvl;
    bool sixteen;
    std::vector<const char*> dsts;
    int32_t min_width;
};

namespace ks = img_pipe::kernels_sse;
namespace ka = img_pipe::kernels_avx2;

const std::vector<kernel_case>& kernel_cases()
{
    static const std::vector<kernel_case> cases = {
        {"sse16", ks::matrix_from_bayer16, level::sse, true, {"YUGp", "RGB6", "Y16 "}, 16},
        {"sse8", ks::matrix_from_bayer8, level::sse, false, {"YU8p", "BGR4", "BGR3"}, 32},
        {"sse_i420", ks::matrix_i420_from_bayer8, level::sse, false, {"I420"}, 36},
        {"avx2_16", ka::matrix_from_bayer16, level::avx2, true, {"YUGp", "RGB6", "Y16 "}, 32},
        {"avx2_8", ka::matrix_from_bayer8, level::avx2, false, {"YU8p", "BGR4", "BGR3"}, 32},
    };
    return cases;
}

bool runnable(const kernel_case& k)
{
    return k.lvl == level::avx2 ? has_avx2() : has_sse();
}

const char* const sources16[] = {"BG16", "GB16", "RG16", "BA16"};
const char* const sources8[] = {"BA81", "GBRG", "RGGB", "GRBG"};

transform_params strong_params()
{
    transform_params p;
    p.wb_enable = 1;
    p.wb_gains[0] = 1.3f;
    p.wb_gains[2] = 1.7f;
    p.wb_gains[3] = 1.05f;
    p.color_matrix_enable = 1;
    const float m[9] = {1.40625f, -0.203125f, -0.203125f, -0.203125f, 1.40625f, -0.203125f, -0.203125f, -0.203125f,
                        1.40625f};
    std::memcpy(p.color_matrix, m, sizeof m);
    p.contrast = 0.15f;
    p.brightness = 0.05f;
    p.saturation = 1.3f;
    p.hue = 0.07f;
    return p;
}

std::string describe(const kernel_case& k, const char* d, const char* s, int w, int h, int pad)
{
    return std::string(k.name) + " " + d + " <- " + s + " " + std::to_string(w) + "x" + std::to_string(h) + " pad " +
           std::to_string(pad);
}

// ---- Tests -------------------------------------------------------------------

TEST(simd_matrix_demosaic, every_kernel_equals_the_fixed_point_formula)
{
    const transform_params params[] = {transform_params{}, strong_params()};
    struct layout {
        int32_t h, src_pad, dst_pad;
    };
    const layout layouts[] = {{4, 0, 0}, {6, 3, 5}, {2, 1, 16}};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const char* d : k.dsts)
            for (const char* s : k.sixteen ? sources16 : sources8)
                for (int w : {k.min_width, k.min_width + 2, k.min_width + 6, 50, 66, 130}) {
                    if (w < k.min_width)
                        continue;
                    for (const layout& lay : layouts)
                        for (const transform_params& p : params) {
                            image src = make_image(s, w, lay.h, lay.src_pad);
                            fill_random(src, static_cast<uint32_t>(w * 31 + lay.h));
                            image dst = make_image(d, w, lay.h, lay.dst_pad);
                            const auto expected = expected_planes(dst, oracle_values(dst.desc, src.desc, p));
                            k.kernel(dst.desc, src.desc, p);
                            ASSERT_EQ(snapshot(dst), expected) << describe(k, d, s, w, lay.h, lay.dst_pad);
                        }
                }
    }
}

TEST(simd_matrix_demosaic, every_set_gives_the_portable_kernels_bytes)
{
    // One arithmetic for every set: on large random mosaics (many values
    // within a rounding step of a half) the vector kernels give the
    // portable kernel's bytes, for neutral and strong parameters.
    const transform_params params[] = {transform_params{}, strong_params()};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const char* d : k.dsts)
            for (const transform_params& p : params) {
                const char* s = k.sixteen ? "BA16" : "RGGB";
                image src = make_image(s, 1024, 96, 0);
                fill_random(src, 21);
                image mine = make_image(d, 1024, 96, 0);
                image theirs = make_image(d, 1024, 96, 0);
                k.kernel(mine.desc, src.desc, p);
                if (k.sixteen)
                    img_pipe::kernels_generic::demosaic_matrix_by16(theirs.desc, src.desc, p);
                else if (std::string(d) == "I420")
                    img_pipe::kernels_generic::demosaic_matrix_by8_to_i420(theirs.desc, src.desc, p);
                else
                    img_pipe::kernels_generic::demosaic_matrix_by8(theirs.desc, src.desc, p);
                ASSERT_EQ(snapshot(mine), snapshot(theirs)) << k.name << " " << d;
            }
    }
}

TEST(simd_matrix_demosaic, shared_arithmetic_is_within_one_unit_of_the_real_weighted_sum)
{
    // The fixed-point weights and the single-precision steps stand for the
    // colour-adjust weights: on random mosaics each value is the exact
    // weighted sum (in double precision from the single-precision weights)
    // rounded to nearest, or, where that sum lies within the arithmetic's
    // rounding of a half, one unit from it.
    for (const transform_params& p : {transform_params{}, strong_params()})
        for (const char* s : {"GRBG", "RG16"}) {
            const bool sixteen = is_sixteen(fcc(s));
            const int max = sixteen ? 65535 : 255;
            image src = make_image(s, 512, 64, 0);
            fill_random(src, 33);
            image dst = make_image(sixteen ? "RGB6" : "BGR4", 512, 64, 0);
            img_pipe::color_adjust_coefficients real;
            img_pipe::build_color_adjust_matrix_for_format(real, p, dst.desc.fourcc, static_cast<float>(max));
            const std::vector<int> got = oracle_values(dst.desc, src.desc, p);
            int64_t off_by_one = 0, total = 0;
            for_each_pixel(src.desc, [&](int64_t x, int64_t y, int phase, const sums& t) {
                for (int c = 0; c < 3; ++c) {
                    double v = real.phase[phase][18 + c];
                    for (int i = 0; i < 6; ++i)
                        v += static_cast<double>(t[static_cast<std::size_t>(i)]) * real.phase[phase][6 * c + i];
                    const int expected =
                        static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, static_cast<double>(max)));
                    const int value = got[static_cast<std::size_t>(3 * (y * 512 + x) + c)];
                    ASSERT_LE(std::abs(value - expected), 1) << s << " x " << x << " y " << y << " c " << c;
                    off_by_one += value != expected;
                    ++total;
                }
            });
            // Measured: 0.35 % and 0.6 % of the 8-bit values (neutral and
            // strong parameters), 0.18 % and 0.17 % of the 16-bit ones.
            EXPECT_LT(off_by_one * 100, 2 * total) << s << ": more than 2 % of the values off by one";
        }
}

struct weight_limit_case {
    const char* name;
    transform_params p;
};

// Settings from neutral to gains and a matrix whose products overflow every
// integer and float range: where the weights' limits show.
std::array<weight_limit_case, 4> weight_limit_cases()
{
    transform_params huge = strong_params();
    huge.wb_gains[0] = huge.wb_gains[2] = huge.wb_gains[3] = 1e9f;
    transform_params not_a_number = strong_params();
    not_a_number.wb_gains[0] = not_a_number.wb_gains[2] = not_a_number.wb_gains[3] = 3e38f;
    const float m[9] = {3e38f, -3e38f, 3e38f, -3e38f, 3e38f, -3e38f, 3e38f, -3e38f, 3e38f};
    std::memcpy(not_a_number.color_matrix, m, sizeof m);
    return {{{"neutral", transform_params{}}, {"strong", strong_params()}, {"huge", huge},
             {"not a number", not_a_number}}};
}

TEST(simd_matrix_demosaic, eight_bit_weights_take_the_finest_binary_point_that_fits)
{
    const auto cases = weight_limit_cases();
    constexpr int counts[6] = {1, 2, 2, 2, 4, 2};
    for (const weight_limit_case& pc : cases) {
        const std::string what = pc.name;
        const bool ordinary = what == "neutral" || what == "strong";
        img_pipe::matrix_fixed_weights k;
        img_pipe::build_matrix_fixed_weights(k, pc.p, fcc("BGR4"));
        img_pipe::color_adjust_coefficients real;
        img_pipe::build_color_adjust_matrix_for_format(real, pc.p, fcc("BGR4"), 255.0f);
        const bool finite = std::isfinite(real.phase[0][0]);
        // The largest magnitudes, each against its bound: one more bit
        // of binary point doubles them.
        double fullest = 0;
        for (int ph = 0; ph < 4; ++ph)
            for (int c = 0; c < 3; ++c) {
                int64_t magnitude = 0, sum = 0;
                double exact_sum = 0;
                for (int t = 0; t < 6; ++t) {
                    const int64_t wt = k.w[ph][6 * c + t];
                    magnitude += counts[t] * std::abs(wt);
                    sum += counts[t] * wt;
                    const double scaled = std::ldexp(static_cast<double>(real.phase[ph][6 * c + t]), k.shift);
                    exact_sum += counts[t] * scaled;
                    if (ordinary) {
                        ASSERT_LT(std::abs(static_cast<double>(wt) - scaled), 1.0) << what;
                    }
                    ASSERT_LE(std::abs(wt), 32767) << what;
                    fullest = std::max(fullest, std::abs(static_cast<double>(wt)) / 32767);
                }
                if (ordinary) {
                    // A flat mosaic gives the same value at every phase.
                    EXPECT_EQ(static_cast<double>(sum), std::round(exact_sum)) << what << " phase " << ph;
                }
                const double offset = std::abs(static_cast<double>(k.offset[ph][c]));
                ASSERT_LE(offset, std::ldexp(1.0, 30)) << what;
                fullest = std::max(fullest, offset / std::ldexp(1.0, 30));
                if (!finite) {
                    ASSERT_EQ(magnitude, 0) << what;
                    ASSERT_EQ(k.offset[ph][c], 0) << what;
                }
            }
        if (ordinary) {
            EXPECT_GE(k.shift, 12) << what << ": the binary point is too coarse";
            EXPECT_TRUE(k.shift == 15 || fullest > 0.49) << what << ": one more bit would fit";
        }
        if (std::string(pc.name) == "huge") {
            EXPECT_EQ(k.shift, 0) << what;
        }
    }
}

TEST(simd_matrix_demosaic, sixteen_bit_multipliers_give_the_colour_adjust_weights_limited)
{
    // The single-precision multipliers of the three combinations give the
    // colour-adjust weights of the six sums (up to single rounding), each
    // limited so that its product stays below 2^29 and the weighted sum
    // inside 32-bit integers; weights that are not finite give a black
    // image.
    const auto cases = weight_limit_cases();
    const auto& bounds = img_pipe::matrix_basis16_bound;
    for (const auto& [name, p] : cases) {
        img_pipe::matrix_float_weights f;
        img_pipe::build_matrix_float_weights(f, p, fcc("RGB6"));
        img_pipe::color_adjust_coefficients real;
        img_pipe::build_color_adjust_matrix_for_format(real, p, fcc("RGB6"), 65535.0f);
        const bool finite = std::isfinite(real.phase[0][0]);
        bool limited = false;
        for (int ph = 0; ph < 4; ++ph) {
            const int kind = ph == 0 || ph == 3 ? 0 : 1;
            for (int c = 0; c < 3; ++c) {
                for (int j = 0; j < 3; ++j) {
                    const double m = f.m[ph][3 * c + j];
                    const double limit = std::ldexp(1.0, 29) / bounds[kind][j];
                    ASSERT_LE(std::abs(m), limit) << name;
                    limited |= std::abs(m) == limit;
                    if (!finite) {
                        ASSERT_EQ(m, 0.0) << name;
                    }
                }
                if (finite && std::string(name) != "huge")
                    for (int t = 0; t < 6; ++t) {
                        double w = 0, magnitude = 0;
                        for (int j = 0; j < 3; ++j) {
                            w += f.m[ph][3 * c + j] * static_cast<double>(basis16[kind][j][t]);
                            magnitude += std::abs(f.m[ph][3 * c + j] * static_cast<double>(basis16[kind][j][t]));
                        }
                        ASSERT_NEAR(w, real.phase[ph][6 * c + t], 1e-6 * (1 + magnitude))
                            << name << " phase " << ph << " channel " << c << " sum " << t;
                    }
                const float r = real.phase[ph][18 + c];
                ASSERT_EQ(f.offset[ph][c], !finite ? 0.0f : std::clamp(r, -134217728.0f, 134217728.0f) + 0.5f)
                    << name;
            }
        }
        EXPECT_EQ(limited, std::string(name) == "huge") << name;
    }
}

TEST(simd_matrix_demosaic, sixteen_bit_values_are_within_one_unit_at_every_range)
{
    // Against the weighted sum in double precision (of the colour-adjust
    // weights, or at the limits of the limited multipliers times the exact
    // combinations), rounded to nearest and limited: on random mosaics and
    // on mosaics of only 0 and 65535, under neutral, strong, bright (gains
    // and contrast that saturate most values) and limited settings, every
    // value of the portable kernel (every set gives its bytes) is that or
    // one unit from it. At the limits, where products near 2^29 cancel into
    // the output range, single precision adds its rounding of the terms
    // (three roundings of at most 2^-24 of their magnitudes).
    transform_params bright = strong_params();
    bright.wb_gains[0] = bright.wb_gains[2] = bright.wb_gains[3] = 6.0f;
    bright.contrast = 2.0f;
    struct params_case {
        const char* name;
        transform_params p;
    };
    const auto limits = weight_limit_cases();
    const params_case cases[] = {
        {"neutral", transform_params{}}, {"strong", strong_params()}, {"bright", bright}, {"huge", limits[2].p}};
    for (const params_case& pc : cases)
        for (const bool extremes : {false, true}) {
            const std::string what = std::string(pc.name) + (extremes ? " 0/65535" : " random");
            image src = make_image("GB16", 256, 32, 0);
            fill_random(src, 41);
            if (extremes) {
                const std::span<uint8_t> bytes = src.planes[0]->bytes();
                for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
                    bytes[i] = bytes[i + 1] = (bytes[i] & 1) != 0 ? 0xFF : 0x00;
            }
            image dst = make_image("RGB6", 256, 32, 0);
            img_pipe::kernels_generic::demosaic_matrix_by16(dst.desc, src.desc, pc.p);
            img_pipe::color_adjust_coefficients real;
            img_pipe::build_color_adjust_matrix_for_format(real, pc.p, dst.desc.fourcc, 65535.0f);
            img_pipe::matrix_float_weights f;
            img_pipe::build_matrix_float_weights(f, pc.p, dst.desc.fourcc);
            const bool at_limits = std::string(pc.name) == "huge";
            int64_t off_by_one = 0, total = 0;
            for_each_pixel(src.desc, [&](int64_t x, int64_t y, int phase, const sums& t) {
                const uint8_t* px = dst.desc.planes[0].data + y * dst.desc.planes[0].pitch + 8 * x;
                const std::array<int64_t, 3> b = combinations16(phase, t);
                for (int c = 0; c < 3; ++c) {
                    double v = 0, rounding = 0;
                    if (at_limits) {
                        v = f.offset[phase][c] - 0.5;
                        double magnitude = std::abs(v);
                        for (int j = 0; j < 3; ++j) {
                            const double term = static_cast<double>(b[static_cast<std::size_t>(j)]) * f.m[phase][3 * c + j];
                            v += term;
                            magnitude += std::abs(term);
                        }
                        rounding = 3 * std::ldexp(magnitude, -24);
                    } else {
                        v = real.phase[phase][18 + c];
                        for (int i = 0; i < 6; ++i)
                            v += static_cast<double>(t[static_cast<std::size_t>(i)]) * real.phase[phase][6 * c + i];
                    }
                    const int expected = static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
                    const int value = px[4 - 2 * c] | px[5 - 2 * c] << 8;
                    ASSERT_LE(std::abs(value - expected), 1 + rounding)
                        << what << " x " << x << " y " << y << " c " << c;
                    off_by_one += value != expected;
                    ++total;
                }
            });
            EXPECT_LT(off_by_one * 100, 2 * total) << what << ": more than 2 % of the values off";
        }
}

TEST(simd_matrix_demosaic, large_bgra16_frames_give_the_portable_kernels_bytes_at_every_row_alignment)
{
    // A 16 MiB BGRa16 destination (larger than the first two cache levels),
    // rows at 16-byte boundaries and, with rows 8 bytes longer than their
    // pixels, every other row off them; border pixels included.
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k) || !k.sixteen)
            continue;
        image src = make_image("RG16", 2048, 1024, 0);
        fill_random(src, 8);
        for (const int32_t pad : {0, 8}) {
            image mine = make_image("RGB6", 2048, 1024, pad);
            image theirs = make_image("RGB6", 2048, 1024, pad);
            k.kernel(mine.desc, src.desc, strong_params());
            img_pipe::kernels_generic::demosaic_matrix_by16(theirs.desc, src.desc, strong_params());
            ASSERT_TRUE(snapshot(mine) == snapshot(theirs)) << k.name << " pad " << pad;
        }
    }
}

TEST(simd_matrix_demosaic, saturated_weights_keep_every_sets_sums_exact)
{
    // Gains far beyond any camera's saturate the weights at their bounds;
    // mosaics of only 0 and full scale then drive every partial sum to its
    // largest magnitude, where a 32-bit overflow in a vector set would show
    // against the portable kernel's 64-bit sums (8-bit sources), or a sum
    // beyond the 32-bit integers a vector set truncates to would (16-bit
    // sources).
    transform_params huge = strong_params();
    huge.wb_gains[0] = huge.wb_gains[2] = huge.wb_gains[3] = 1e9f;
    huge.contrast = -2.0f;
    huge.brightness = 1.0f;
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k) || std::string(k.name) == "sse_i420")
            continue;
        image src = make_image(k.sixteen ? "GB16" : "GBRG", 256, 16, 0);
        const std::span<uint8_t> bytes = src.planes[0]->bytes();
        const std::size_t step = k.sixteen ? 2 : 1;
        uint32_t x = 5;
        for (std::size_t i = 0; i + step <= bytes.size(); i += step) {
            x = x * 1664525u + 1013904223u;
            std::memset(&bytes[i], (x >> 31) != 0 ? 0xFF : 0x00, step);
        }
        for (const char* d : k.dsts) {
            image mine = make_image(d, 256, 16, 0);
            image theirs = make_image(d, 256, 16, 0);
            k.kernel(mine.desc, src.desc, huge);
            if (k.sixteen)
                img_pipe::kernels_generic::demosaic_matrix_by16(theirs.desc, src.desc, huge);
            else
                img_pipe::kernels_generic::demosaic_matrix_by8(theirs.desc, src.desc, huge);
            EXPECT_EQ(snapshot(mine), snapshot(theirs)) << k.name << " " << d;
        }
    }
}

TEST(simd_matrix_demosaic, values_beyond_the_range_saturate_at_both_ends)
{
    // Random mosaics under a strong contrast give weighted sums far below 0
    // and far above the maximum in the same image; gains and a colour
    // matrix at the edge of the float range overflow into weights that are
    // not a number, which must give 0, never a wrapped or maximal value.
    transform_params steep = strong_params();
    steep.contrast = 0.9f;
    transform_params not_a_number = strong_params();
    not_a_number.wb_gains[0] = not_a_number.wb_gains[2] = not_a_number.wb_gains[3] = 3e38f;
    const float m[9] = {3e38f, -3e38f, 3e38f, -3e38f, 3e38f, -3e38f, 3e38f, -3e38f, 3e38f};
    std::memcpy(not_a_number.color_matrix, m, sizeof m);
    {
        img_pipe::color_adjust_coefficients c;
        img_pipe::build_color_adjust_matrix_for_format(c, not_a_number, fcc("RGB6"), 65535.0f);
        ASSERT_TRUE(std::isnan(c.phase[0][0])) << "the parameters no longer give weights that are not a number";
    }
    struct params_case {
        const char* name;
        transform_params p;
    };
    const params_case cases[] = {{"steep", steep}, {"not a number", not_a_number}};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const params_case& pc : cases) {
            const int max = k.sixteen ? 65535 : 255;
            image src = make_image(k.sixteen ? "RG16" : "RGGB", 66, 6, 0);
            fill_random(src, 17);
            for (const char* d : k.dsts) {
                image dst = make_image(d, 66, 6, 0);
                const auto values = oracle_values(dst.desc, src.desc, pc.p);
                if (std::string(pc.name) == "steep") {
                    ASSERT_NE(std::count(values.begin(), values.end(), 0), 0) << k.name << " " << d;
                    ASSERT_NE(std::count(values.begin(), values.end(), max), 0) << k.name << " " << d;
                }
                k.kernel(dst.desc, src.desc, pc.p);
                EXPECT_EQ(snapshot(dst), expected_planes(dst, values)) << k.name << " " << d << " " << pc.name;
            }
        }
    }
}

TEST(simd_matrix_demosaic, flat_mosaic_gives_one_colour_everywhere)
{
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k) || k.sixteen)
            continue;
        for (const char* s : sources8) {
            image src = make_image(s, 64, 6, 0);
            std::memset(src.planes[0]->data(), 77, src.planes[0]->size());
            image dst = make_image(k.dsts.back(), 64, 6, 0); // BGR3, I420
            k.kernel(dst.desc, src.desc, strong_params());
            const uint8_t* p = dst.desc.planes[0].data;
            const int n = std::string(k.dsts.back()) == "BGR3" ? 3 : 1;
            for (int i = 0; i < 64 * 6; ++i)
                ASSERT_EQ(std::memcmp(p + i * n, p, static_cast<std::size_t>(n)), 0) << k.name << " " << s << " " << i;
        }
    }
}

TEST(simd_matrix_demosaic, stripes_equal_the_whole_image)
{
    // Stripes of 4 rows: the first may read below, the middle ones both
    // ways (nothing replaced), the last above.
    const transform_params p = strong_params();
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        const char* d = k.dsts.front();
        const char* s = k.sixteen ? "GB16" : "BA81";
        const int w = 66, h = 16;
        image src = make_image(s, w, h, 2);
        fill_random(src, 11);
        image whole = make_image(d, w, h, 4);
        k.kernel(whole.desc, src.desc, p);
        image striped = make_image(d, w, h, 4);
        for (int y0 = 0; y0 < h; y0 += 4) {
            img::img_descriptor ss = src.desc, ds = striped.desc;
            ss.height = ds.height = 4;
            ss.stripe_flags = (y0 > 0 ? 1u : 0u) | (y0 + 4 < h ? 2u : 0u);
            ss.planes[0].data += y0 * ss.planes[0].pitch;
            for (int pl = 0; pl < 3; ++pl)
                if (ds.planes[pl].data != nullptr)
                    ds.planes[pl].data += (pl > 0 && std::string(d) == "I420" ? y0 / 2 : y0) * ds.planes[pl].pitch;
            k.kernel(ds, ss, p);
        }
        EXPECT_EQ(snapshot(striped), snapshot(whole)) << k.name;
    }
}

TEST(simd_matrix_demosaic, stripe_flags_read_real_rows_instead_of_replacing)
{
    // The described 8 rows sit in a buffer with two real rows on each side.
    const transform_params p = strong_params();
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        const char* s = k.sixteen ? "BA16" : "GBRG";
        image src = make_image(s, 64, 8, 0, 2);
        fill_random(src, 5);
        for (uint32_t flags : {1u, 2u, 3u}) {
            src.desc.stripe_flags = flags;
            image dst = make_image(k.dsts.front(), 64, 8, 0);
            k.kernel(dst.desc, src.desc, p);
            EXPECT_EQ(snapshot(dst), expected_planes(dst, oracle_values(dst.desc, src.desc, p)))
                << k.name << " flags " << flags;
        }
    }
}

TEST(simd_matrix_demosaic, i420_chroma_edges_at_width_36)
{
    if (!has_sse())
        GTEST_SKIP() << "no SSE4.1";
    image src = make_image("BA81", 36, 4, 0);
    fill_random(src, 3);
    image dst = make_image("I420", 36, 4, 0);
    ks::matrix_i420_from_bayer8(dst.desc, src.desc, strong_params());
    for (int pl = 1; pl <= 2; ++pl)
        for (int r = 0; r < 2; ++r) {
            const uint8_t* row = dst.desc.planes[pl].data + r * dst.desc.planes[pl].pitch;
            EXPECT_EQ(row[0], row[2]);
            EXPECT_EQ(row[1], row[2]);
            EXPECT_EQ(row[16], row[15]);
            EXPECT_EQ(row[17], row[15]);
        }
}

TEST(simd_matrix_demosaic, inadmissible_images_are_left_untouched)
{
    struct bad {
        const char* what;
        const char* d;
        const char* s;
        int w, h;
    };
    const bad cases[] = {{"odd width", "BGR4", "RGGB", 33, 4}, {"too narrow", "BGR4", "RGGB", 30, 4},
                         {"odd height", "BGR4", "RGGB", 32, 5}, {"16-bit source", "BGR4", "RG16", 32, 4},
                         {"8-bit source", "RGB6", "RGGB", 32, 4}, {"not Bayer", "BGR4", "Y800", 32, 4},
                         {"other destination", "Y800", "RGGB", 32, 4}};
    for (const kernel_case& k : kernel_cases()) {
        if (!runnable(k))
            continue;
        for (const bad& b : cases) {
            image src = make_image(b.s, b.w, b.h, 0);
            fill_random(src, 1);
            image dst = make_image(b.d, b.w, b.h, 0);
            k.kernel(dst.desc, src.desc, transform_params{});
            for (const auto& pl : snapshot(dst))
                for (uint8_t byte : pl)
                    ASSERT_EQ(byte, canary) << k.name << " " << b.what;
        }
    }
}

TEST(simd_matrix_demosaic, tables_and_getters)
{
    auto key = [](const char* f, int w, int h) { return img_pipe::image_key{fcc(f), w, h, 0}; };
    // Table order: destination groups, then the four sources.
    const auto sse = ks::matrix_table();
    ASSERT_EQ(sse.size(), 28u);
    EXPECT_EQ(sse[0].dst_fourcc, fcc("YUGp"));
    EXPECT_EQ(sse[0].src_fourcc, fcc("BG16"));
    EXPECT_EQ(sse[3].src_fourcc, fcc("BA16"));
    EXPECT_EQ(sse[8].dst_fourcc, fcc("Y16 "));
    EXPECT_EQ(sse[12].dst_fourcc, fcc("YU8p"));
    EXPECT_EQ(sse[12].src_fourcc, fcc("BA81"));
    EXPECT_EQ(sse[24].dst_fourcc, fcc("I420"));
    EXPECT_EQ(sse[24].min_width, 36);
    const auto avx2 = ka::matrix_table();
    ASSERT_EQ(avx2.size(), 24u);
    EXPECT_EQ(avx2[0].min_width, 32);

    struct probe {
        const char* d;
        const char* s;
        int w, h;
        bool sse_serves, avx2_serves;
    };
    const probe probes[] = {
        {"YUGp", "BG16", 16, 4, true, false}, {"RGB6", "RG16", 32, 4, true, true},
        {"Y16 ", "GB16", 14, 4, false, false}, {"BGR4", "RG16", 64, 4, false, false},
        {"BGR3", "RGGB", 32, 4, true, true},  {"BGR3", "RGGB", 30, 4, false, false},
        {"YU8p", "GRBG", 34, 2, false, false}, {"BGR4", "BA81", 34, 5, false, false},
        {"I420", "BA81", 36, 4, true, false}, {"I420", "BA81", 34, 4, false, false},
        {"Y800", "BA81", 64, 4, false, false},
    };
    for (const probe& pr : probes) {
        EXPECT_EQ(ks::get_matrix_kernel(key(pr.d, pr.w, pr.h), key(pr.s, pr.w, pr.h)) != nullptr, pr.sse_serves)
            << pr.d << " " << pr.s << " " << pr.w;
        EXPECT_EQ(ka::get_matrix_kernel(key(pr.d, pr.w, pr.h), key(pr.s, pr.w, pr.h)) != nullptr, pr.avx2_serves)
            << pr.d << " " << pr.s << " " << pr.w;
    }
    EXPECT_EQ(ks::get_matrix_kernel(key("BGR4", 64, 4), key("RGGB", 66, 4)), nullptr);
    EXPECT_EQ(img_pipe::sse_kernel_set().get_matrix_op, &ks::get_matrix_kernel);
    EXPECT_EQ(img_pipe::avx2_kernel_set().get_matrix_op, &ka::get_matrix_kernel);
}

TEST(simd_matrix_demosaic, pipeline_step_on_the_pool_equals_the_formulas)
{
    const transform_params p = strong_params();
    for (uint32_t mask : {0x0Fu, 0x7Fu}) {
        if ((mask == 0x7F && !has_avx2()) || !has_sse())
            continue;
        img_pipe::transform_state_create_params cp;
        auto state = img_pipe::create_transform_state(cp);
        img_pipe::transform_pipe_params pp;
        pp.cpu_level_mask = mask;
        pp.max_concurrency = 4;
        state->select_kernels(pp);
        for (const char* pair : {"RGB6RG16", "BGR4GRBG"}) {
            const std::string d(pair, 4), s(pair + 4, 4);
            image src = make_image(s.c_str(), 128, 64, 0);
            fill_random(src, 9);
            image dst = make_image(d.c_str(), 128, 64, 0);
            const auto expected = expected_planes(dst, oracle_values(dst.desc, src.desc, p));
            img_pipe::functions::transform_by_matrix_to_dst(*state, dst.desc, src.desc, p);
            EXPECT_EQ(snapshot(dst), expected) << "mask " << mask << " " << pair;
        }
    }
}

// Every kernel with the portable ones, for the tests of the weight caches.
std::vector<kernel_case> kernels_with_portable()
{
    std::vector<kernel_case> all = kernel_cases();
    namespace kg = img_pipe::kernels_generic;
    all.push_back({"generic16", kg::demosaic_matrix_by16, level::sse, true, {"YUGp", "RGB6", "Y16 "}, 8});
    all.push_back({"generic8", kg::demosaic_matrix_by8, level::sse, false, {"YU8p", "BGR4", "BGR3"}, 8});
    all.push_back({"generic_i420", kg::demosaic_matrix_by8_to_i420, level::sse, false, {"I420"}, 8});
    return all;
}

TEST(simd_matrix_demosaic, a_change_of_any_weight_input_reaches_the_next_call)
{
    // Each kernel keeps its thread's last weight set; a call right after one
    // with other settings (one input changed) or another destination format
    // must not reuse it.
    struct change {
        const char* name;
        void (*apply)(transform_params&);
    };
    const change changes[] = {
        {"red gain", [](transform_params& p) { p.wb_gains[0] = 1.5f; }},
        {"blue gain", [](transform_params& p) { p.wb_gains[2] = 1.2f; }},
        {"second green gain", [](transform_params& p) { p.wb_gains[3] = 1.4f; }},
        {"matrix off", [](transform_params& p) { p.color_matrix_enable = 0; }},
        {"matrix element", [](transform_params& p) { p.color_matrix[4] = 1.1f; }},
        {"contrast", [](transform_params& p) { p.contrast = -0.2f; }},
        {"brightness", [](transform_params& p) { p.brightness = 0.2f; }},
        {"saturation", [](transform_params& p) { p.saturation = 0.5f; }},
        {"hue", [](transform_params& p) { p.hue = -0.3f; }},
    };
    const transform_params base = strong_params();
    for (const kernel_case& k : kernels_with_portable()) {
        if (!runnable(k))
            continue;
        const char* s = k.sixteen ? "RG16" : "GBRG";
        image src = make_image(s, 66, 6, 0);
        fill_random(src, 5);
        for (const change& c : changes) {
            transform_params changed = base;
            c.apply(changed);
            bool matters = false; // somewhere: saturation and hue leave luma alone
            for (const char* d : k.dsts) {
                image dst = make_image(d, 66, 6, 0);
                const auto before = expected_planes(dst, oracle_values(dst.desc, src.desc, base));
                const auto after = expected_planes(dst, oracle_values(dst.desc, src.desc, changed));
                matters = matters || before != after;
                k.kernel(dst.desc, src.desc, base);
                ASSERT_EQ(snapshot(dst), before) << k.name << " " << c.name << " " << d;
                k.kernel(dst.desc, src.desc, changed);
                ASSERT_EQ(snapshot(dst), after) << k.name << " " << c.name << " " << d;
            }
            EXPECT_TRUE(matters) << k.name << " " << c.name;
        }
        // Another destination format with the same settings: RGB and YUV
        // weights differ.
        image rgb = make_image(k.dsts[0], 66, 6, 0);
        image other = make_image(k.dsts.back(), 66, 6, 0);
        k.kernel(rgb.desc, src.desc, base);
        k.kernel(other.desc, src.desc, base);
        EXPECT_EQ(snapshot(other), expected_planes(other, oracle_values(other.desc, src.desc, base))) << k.name;
    }
}

TEST(simd_matrix_demosaic, threads_with_different_settings_keep_their_own_weights)
{
    // Threads run the kernels at once, each switching between its own two
    // settings: every result is its own settings' (under ThreadSanitizer
    // too: the weight sets are not shared).
    std::vector<transform_params> settings;
    for (int t = 0; t < 4; ++t) {
        transform_params p = strong_params();
        p.saturation = 0.6f + 0.2f * static_cast<float>(t);
        settings.push_back(p);
        p.hue = 0.1f * static_cast<float>(t);
        p.color_matrix_enable = static_cast<uint8_t>(t & 1);
        settings.push_back(p);
    }
    for (const kernel_case& k : kernels_with_portable()) {
        if (!runnable(k))
            continue;
        const char* d = k.dsts.back();
        image src = make_image(k.sixteen ? "BA16" : "BA81", 66, 8, 0);
        fill_random(src, 17);
        std::vector<std::vector<std::vector<uint8_t>>> expected;
        for (const transform_params& p : settings) {
            image dst = make_image(d, 66, 8, 0);
            expected.push_back(expected_planes(dst, oracle_values(dst.desc, src.desc, p)));
        }
        std::vector<int> mismatches(4, 0);
        {
            std::vector<std::jthread> threads;
            for (std::size_t t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    image dst = make_image(d, 66, 8, 0);
                    for (int round = 0; round < 20; ++round) {
                        const std::size_t i = 2 * t + static_cast<std::size_t>(round & 1);
                        k.kernel(dst.desc, src.desc, settings[i]);
                        mismatches[t] += snapshot(dst) != expected[i] ? 1 : 0;
                    }
                });
        }
        for (std::size_t t = 0; t < 4; ++t)
            EXPECT_EQ(mismatches[t], 0) << k.name << " thread " << t;
    }
}

} // namespace simd_matrix_demosaic_test
} // namespace
