// White-balance steps, sample transforms and the mono cell balance.
#include "img_pipe/auto_whitebalance.h"

#include "gds_helper/fourcc.h"
#include "img_pipe/profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace auto_alg {
namespace {

using img_pipe::profiler_scope;

// Gains arrive from settings a client can write; a value that is not a
// number or too large to convert counts as 0 (the smallest gain).
int32_t gain_in_steps(float gain) noexcept
{
    // The test is negated because every comparison with NaN is false: `gain <= 0.0f` would let a
    // NaN through to the cast below.
    if (!(gain > 0.0f))
        return 0;
    // Gains are counted in 1/64 steps with the fraction dropped: 1.0 becomes 64 and 1.51 (96.64)
    // becomes 96. The limit comes before the cast because converting a float beyond the int32_t
    // range is undefined.
    return static_cast<int32_t>(std::min(gain * 64.0f, 1.0e6f));
}

struct rgb_sums {
    int64_t r = 0;
    int64_t g = 0;
    int64_t b = 0;
    int64_t count = 0;
};

struct averages {
    int32_t r = 0;
    int32_t g = 0;
    int32_t b = 0;
    int32_t mean = 0;
};

// True when each channel lies less than a quarter of y away from y: for y = 100, values from 76 to
// 124 pass and 75 does not. y must not be zero, so callers test its lower bound first in the same
// condition.
bool ratio_near_grey(float r, float g, float b, float y) noexcept
{
    return std::fabs(r - y) / y < 0.25f && std::fabs(g - y) / y < 0.25f && std::fabs(b - y) / y < 0.25f;
}

bool near_grey8(int32_t r, int32_t g, int32_t b, int32_t y) noexcept
{
    return ratio_near_grey(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                           static_cast<float>(y));
}

// Uses the near-grey samples alone once they make up 8 % of the grid, otherwise all samples: with
// 4500 samples, 400 grey ones are enough and 300 are not. `all` must hold at least one sample; the
// chosen sum then has a non-zero count too, as a share of 8 % cannot come from zero grey samples.
averages average_of(const rgb_sums& all, const rgb_sums& grey) noexcept
{
    const bool use_grey = static_cast<float>(grey.count) / static_cast<float>(all.count) >= 0.08f;
    const rgb_sums& s = use_grey ? grey : all;
    averages a;
    a.r = static_cast<int32_t>(s.r / s.count);
    a.g = static_cast<int32_t>(s.g / s.count);
    a.b = static_cast<int32_t>(s.b / s.count);
    a.mean = (a.r + a.g + a.b) / 3;
    return a;
}

// One level of slack absorbs the truncated divisions in average_of: 100, 101, 102 (mean 101) is
// balanced, while 100, 100, 103 (mean 101) is not, because blue is 2 away.
bool balanced(const averages& a) noexcept
{
    return std::abs(a.mean - a.r) <= 1 && std::abs(a.mean - a.g) <= 1 && std::abs(a.mean - a.b) <= 1;
}

void add(rgb_sums& s, int32_t r, int32_t g, int32_t b) noexcept
{
    s.r += r;
    s.g += g;
    s.b += b;
    ++s.count;
}

// Converts 1/64 steps back to gains. The clamp makes 255 / 64, about 3.98, the largest gain the
// integer steps can return.
wb_step_result result_of(const int32_t q[3], bool converged) noexcept
{
    return {static_cast<uint8_t>(converged ? 1 : 0), static_cast<float>(std::clamp(q[0], 0, 255)) / 64.0f,
            static_cast<float>(std::clamp(q[1], 0, 255)) / 64.0f, static_cast<float>(std::clamp(q[2], 0, 255)) / 64.0f};
}

// Shifts all three gains down by the same amount until the smallest is 64 (gain 1.0): {80, 96, 70}
// becomes {74, 90, 64}. It subtracts and does not divide, so the differences are kept but the
// ratios are not. Gains whose minimum is already 64 or less stay as they are.
void normalise_to_64(int32_t q[3]) noexcept
{
    const int32_t excess = std::min({q[0], q[1], q[2]}) - 64;
    if (excess > 0)
        for (int c = 0; c < 3; ++c)
            q[c] -= excess;
}

bool has_8bit_samples(const sample_set& s) noexcept
{
    return s.kind == sample_set::kind_8bit && s.count > 0;
}

// Bounds the stored count by the capacity for the sample kind, so loops using it stay inside the
// storage even if `count` was set out of range.
int32_t sample_count(const sample_set& s) noexcept
{
    const int32_t cap = s.kind == sample_set::kind_8bit ? sample_set::capacity8 : sample_set::capacity_float;
    return std::clamp(s.count, 0, cap);
}

float clamp01(float v) noexcept
{
    return v > 0.0f ? std::min(v, 1.0f) : 0.0f; // a value that is not a number becomes 0
}

// Round half away from zero as the samples are defined, clamped to a byte.
uint8_t round_to_byte(float v) noexcept
{
    // The constant is the largest float below 0.5. With 0.5 itself, an input of 0.49999997 would
    // add up to 1.0 and round to 1 instead of 0.
    const float r = std::trunc(v + std::copysign(0.49999997f, v));
    return static_cast<uint8_t>(r > 0.0f ? std::min(r, 255.0f) : 0.0f);
}

} // namespace

// Measures the samples as they are, without multiplying by the gains, since the camera has already
// applied those. Each call makes at most one correction, sized by the distance from the mean.
wb_step_result wb_step_camera(const sample_set& samples, const float current[3]) noexcept
{
    int32_t q[3] = {gain_in_steps(current[0]), gain_in_steps(current[1]), gain_in_steps(current[2])};
    // A gain below 1.0 is only raised to 64 here. The samples were taken with the old gain, so
    // they are not measured in this call.
    if (q[0] < 64 || q[1] < 64 || q[2] < 64) {
        const int32_t raised[3] = {std::max(64, q[0]), std::max(64, q[1]), std::max(64, q[2])};
        return result_of(raised, false);
    }
    // Taken before the excess is removed, so that a mere normalisation also counts as a change in
    // the final comparison.
    const int32_t before[3] = {q[0], q[1], q[2]};
    const int32_t excess = std::min({q[0], q[1], q[2]}) - 64;
    for (int32_t& v : q)
        v -= excess;
    const int32_t count = sample_count(samples);
    if (!has_8bit_samples(samples) || count == 0)
        return result_of(q, false);

    rgb_sums all;
    rgb_sums grey;
    const sample8* s = samples.samples8();
    for (int32_t i = 0; i < count; ++i) {
        const int32_t r = s[i].r;
        const int32_t g = (s[i].g1 + s[i].g2) >> 1;
        const int32_t b = s[i].b;
        add(all, r, g, b);
        // The weights add up to 255, not 256, so a fully white sample gives 255 * 255 >> 8 = 254.
        // Excluding y == 254 therefore drops clipped white, which says nothing about the colour
        // cast. raw >= 2560 is the same as y >= 10 and keeps the division by y valid.
        const int32_t raw = 76 * r + 150 * g + 29 * b;
        const int32_t y = raw >> 8;
        if (raw >= 2560 && y != 254 && near_grey8(r, g, b, y))
            add(grey, r, g, b);
    }
    const averages a = average_of(all, grey);
    if (balanced(a)) {
        const int32_t kept[3] = {std::min(q[0], 255), std::min(q[1], 255), std::min(q[2], 255)};
        return result_of(kept, true);
    }
    const int32_t avg[3] = {a.r, a.g, a.b};
    int32_t step[3];
    // A quarter of the distance, but at least 1 so that small errors still move: 40 levels off
    // gives a step of 10, 2 levels off gives 1.
    for (int c = 0; c < 3; ++c)
        step[c] = std::max(1, std::abs(a.mean - avg[c]) >> 2);
    for (int c = 0; c < 3; ++c)
        if (avg[c] > a.mean && q[c] != 64)
            q[c] -= step[c];
    for (int c = 0; c < 3; ++c)
        if (avg[c] < a.mean && q[c] <= 254)
            q[c] += step[c];
    // Raising the lowest gain can leave all three above 64; taking one step off each pulls them
    // back towards a smallest gain of 1.0.
    if (q[0] > 64 && q[1] > 64 && q[2] > 64)
        for (int32_t& v : q)
            --v;
    for (int32_t& v : q)
        v = std::clamp(v, 0, 255);
    // Also reports convergence when no gain could move, for example when the channels that need
    // correcting already sit at their limits.
    return result_of(q, q[0] == before[0] && q[1] == before[1] && q[2] == before[2]);
}

// Simulates the gains on the unscaled samples, so each iteration sees the effect of the one before
// and balance can be reached within a single call. The samples themselves are not changed.
wb_step_result wb_step_software(const sample_set& samples, const float current[3]) noexcept
{
    int32_t q[3] = {std::max(64, gain_in_steps(current[0])), std::max(64, gain_in_steps(current[1])),
                    std::max(64, gain_in_steps(current[2]))};
    normalise_to_64(q);
    const int32_t count = sample_count(samples);
    if (!has_8bit_samples(samples) || count == 0)
        return result_of(q, false);

    const sample8* s = samples.samples8();
    for (int iteration = 0; iteration < 20; ++iteration) {
        rgb_sums all;
        rgb_sums grey;
        for (int32_t i = 0; i < count; ++i) {
            // Multiplies before dividing to keep the precision, then clips as a byte would: 200 *
            // 96 / 64 = 300 becomes 255.
            const int32_t r = std::min(s[i].r * q[0] / 64, 255);
            const int32_t g = std::min(((s[i].g1 + s[i].g2) >> 1) * q[1] / 64, 255);
            const int32_t b = std::min(s[i].b * q[2] / 64, 255);
            add(all, r, g, b);
            const int32_t y = (76 * r + 150 * g + 29 * b) >> 8;
            if (y >= 10 && y != 254 && near_grey8(r, g, b, y))
                add(grey, r, g, b);
        }
        const averages a = average_of(all, grey);
        if (balanced(a))
            return result_of(q, true);
        const int32_t avg[3] = {a.r, a.g, a.b};
        for (int c = 0; c < 3; ++c)
            if (avg[c] > a.mean && q[c] > 64)
                --q[c];
        for (int c = 0; c < 3; ++c)
            if (avg[c] < a.mean && q[c] <= 254)
                ++q[c];
        // Needed after each round because a gain at 64 may have been raised: {64, 70, 80} stepped
        // to {65, 69, 79} becomes {64, 68, 78}.
        normalise_to_64(q);
    }
    return result_of(q, false);
}

wb_step_result wb_step_float(const sample_set& samples, const float current[3]) noexcept
{
    float g[3];
    for (int c = 0; c < 3; ++c)
        g[c] = current[c] > 1.0f ? current[c] : 1.0f; // a value that is not a number counts as 1
    const auto normalise = [&g] {
        const float d = std::min({g[0], g[1], g[2]}) - 1.0f;
        if (d > 0.0f)
            for (float& v : g)
                v -= d;
    };
    const auto result = [&g](bool converged) {
        return wb_step_result{static_cast<uint8_t>(converged ? 1 : 0), std::clamp(g[0], 0.0f, 4.0f),
                              std::clamp(g[1], 0.0f, 4.0f), std::clamp(g[2], 0.0f, 4.0f)};
    };
    normalise();
    const int32_t count = sample_count(samples);
    if (samples.kind != sample_set::kind_float || count == 0)
        return result(false);

    const sample_float* s = samples.samples_float();
    constexpr float tolerance = 0.001f;
    for (int iteration = 0; iteration < 40; ++iteration) {
        double all[3] = {};
        double grey[3] = {};
        int32_t grey_count = 0;
        for (int32_t i = 0; i < count; ++i) {
            const float r = clamp01(g[0] * s[i].r);
            const float gg = clamp01(g[1] * s[i].g);
            const float b = clamp01(g[2] * s[i].b);
            all[0] += r;
            all[1] += gg;
            all[2] += b;
            const float y = 0.587f * gg + 0.299f * r + 0.114f * b;
            // The lower bound keeps y away from zero for the division in ratio_near_grey; the
            // upper one leaves out samples at or near clipping.
            if (y >= 1.0f / 65536.0f && y <= 0.999f && ratio_near_grey(r, gg, b, y)) {
                grey[0] += r;
                grey[1] += gg;
                grey[2] += b;
                ++grey_count;
            }
        }
        const bool use_grey = static_cast<float>(grey_count) / static_cast<float>(count) >= 0.08f;
        const double* sums = use_grey ? grey : all;
        const float inv = 1.0f / static_cast<float>(use_grey ? grey_count : count);
        const float a[3] = {static_cast<float>(sums[0]) * inv, static_cast<float>(sums[1]) * inv,
                            static_cast<float>(sums[2]) * inv};
        const float m = (a[0] + a[1] + a[2]) * 0.33333334f;
        // Absolute agreement: one step of 0.001 moves an average by at most
        // 0.001, so the tolerance is always reachable.
        if (std::fabs(a[0] - m) <= tolerance && std::fabs(a[1] - m) <= tolerance && std::fabs(a[2] - m) <= tolerance)
            return result(true);
        for (int c = 0; c < 3; ++c) {
            if (a[c] > m && g[c] > 1.0f)
                g[c] -= 0.001f;
            else if (a[c] < m && g[c] < 4.0f)
                g[c] += 0.001f;
        }
        normalise();
    }
    return result(false);
}

void apply_software_clrmtx_to_sampling_data(sample_set& samples, const color_matrix_params& matrix) noexcept
{
    if (matrix.enable == 0)
        return;
    profiler_scope scope("apply_software_clrmtx_to_sampling_data");
    const float* m = matrix.m;
    const int32_t count = sample_count(samples);
    if (samples.kind == sample_set::kind_float) {
        sample_float* s = samples.samples_float();
        // The inputs are copied first because each output channel needs all three old values.
        for (int32_t i = 0; i < count; ++i) {
            const float r = s[i].r;
            const float g = s[i].g;
            const float b = s[i].b;
            s[i].r = clamp01(m[0] * r + m[1] * g + m[2] * b);
            s[i].g = clamp01(m[3] * r + m[4] * g + m[5] * b);
            s[i].b = clamp01(m[6] * r + m[7] * g + m[8] * b);
        }
        return;
    }
    sample8* s = samples.samples8();
    for (int32_t i = 0; i < count; ++i) {
        const float r = s[i].r;
        const float g = static_cast<float>((s[i].g1 + s[i].g2) >> 1);
        const float b = s[i].b;
        const uint8_t nr = round_to_byte(m[0] * r + m[1] * g + m[2] * b);
        const uint8_t ng = round_to_byte(m[3] * r + m[4] * g + m[5] * b);
        const uint8_t nb = round_to_byte(m[6] * r + m[7] * g + m[8] * b);
        // Both greens receive the same value, computed from their average, so any difference
        // between them is lost. The order follows sample8: r, g1, b, g2.
        s[i] = {nr, ng, nb, ng};
    }
}

void apply_software_wb_to_sampling_data(sample_set& samples, const float gains[3]) noexcept
{
    // Besides saving work, this leaves the two greens separate; the 8-bit path below would merge
    // them even at gain 1.
    if (gains[0] == 1.0f && gains[1] == 1.0f && gains[2] == 1.0f)
        return;
    profiler_scope scope("apply_software_wb_to_sampling_data");
    const int32_t count = sample_count(samples);
    if (samples.kind == sample_set::kind_float) {
        sample_float* s = samples.samples_float();
        for (int32_t i = 0; i < count; ++i) {
            s[i].r = clamp01(s[i].r * gains[0]);
            s[i].g = clamp01(s[i].g * gains[1]);
            s[i].b = clamp01(s[i].b * gains[2]);
        }
        return;
    }
    // Truncates, unlike the colour matrix, which rounds: 101 * 1.5 = 151.5 gives 151. Negative and
    // NaN products become 0.
    const auto scaled = [](float v, float gain) {
        const float x = v * gain;
        return static_cast<uint8_t>(x > 0.0f ? std::min(x, 255.0f) : 0.0f);
    };
    sample8* s = samples.samples8();
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t r = scaled(s[i].r, gains[0]);
        const uint8_t g = scaled(static_cast<float>((s[i].g1 + s[i].g2) >> 1), gains[1]);
        const uint8_t b = scaled(s[i].b, gains[2]);
        s[i] = {r, g, b, g};
    }
}

void calc_mono_cell_gains(cell_gains& out, const img::img_descriptor& image, sample_set& storage) noexcept
{
    // Reset first, so every early return below leaves unit gains and valid = 0.
    out = cell_gains{};
    img::img_descriptor as_bayer = image;
    if (image.fourcc == gds_helper::make_fourcc("Y800"))
        as_bayer.fourcc = gds_helper::make_fourcc("RGGB");
    else if (image.fourcc == gds_helper::make_fourcc("Y16 "))
        as_bayer.fourcc = gds_helper::make_fourcc("RG16");
    else
        return;
    if (!auto_sample_by_img(as_bayer, storage, mono_cell_sample_capacity) || storage.kind != sample_set::kind_8bit)
        return;
    const int32_t count = std::clamp(storage.count, 0, mono_cell_sample_capacity);
    if (count == 0)
        return;
    // The sampler names each cell's colours by the red-first pattern, so
    // red, first green, blue and second green are exactly the four
    // positions in their order.
    int64_t sums[4] = {};
    const sample8* s = storage.samples8();
    for (int32_t i = 0; i < count; ++i) {
        sums[0] += s[i].r;
        sums[1] += s[i].g1;
        sums[2] += s[i].b;
        sums[3] += s[i].g2;
    }
    float means[4];
    for (int k = 0; k < 4; ++k) {
        means[k] = static_cast<float>(sums[k]) * (1.0f / 255.0f) * (1.0f / static_cast<float>(count));
        // A position that is black throughout would cause a division by zero below, so no gains
        // are given at all.
        if (means[k] == 0.0f)
            return;
    }
    const float top = std::max({means[0], means[1], means[2], means[3]});
    // Levels up to the brightest position, so no gain is below 1: means of 0.5, 0.4, 0.5, 0.5 give
    // 1, 1.25, 1, 1.
    for (int k = 0; k < 4; ++k)
        out.gains[k] = top / means[k];
    out.valid = 1;
}

} // namespace auto_alg
