// Brightness measurement and the exposure, gain and iris laws.
#include "img_pipe/auto_exposure.h"

#include "img_pipe/profiler.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace auto_alg {
namespace {

// Below lo gives lo, else at most hi (hi wins when the limits cross).
template <typename T>
T clamp_low_first(T v, T lo, T hi) noexcept
{
    // With limits 10 and 5, a value of 7 gives 10 and a value of 12 gives 5. std::clamp is not
    // defined for crossed limits, and these come from outside.
    return v < lo ? lo : std::min(v, hi);
}

// Working state of one step. It holds references to the caller's blocks and lives only within that
// call; g, e and i are the values after clamping, and out starts as a copy of them.
struct law {
    const gain_block& gp;
    const exposure_block& ep;
    const iris_block& ip;
    float g;
    int32_t e;
    int32_t i;
    law_output out;

    // Proposes 5 % more exposure: 10000 becomes 10500. The product is formed in 64 bits, so a
    // large exposure cannot overflow before the limits apply.
    void raise_exposure() noexcept
    {
        const int64_t e2 = int64_t{e} * 105 / 100;
        out.exposure = static_cast<int32_t>(clamp_low_first<int64_t>(e2, ep.min, ep.max));
    }
    // Proposes an iris 5 % further open, but only while there is gain to give back and room left
    // to open. The brighter frame then lets a later step lower the gain.
    void open_iris() noexcept
    {
        if (g > gp.min && ip.max > ip.value) {
            const int64_t i2 = int64_t{ip.value} * 105 / 100;
            out.iris = static_cast<int32_t>(clamp_low_first<int64_t>(i2, ip.min, ip.max));
        }
    }
};

} // namespace

// Converting an out-of-range floating point value to an integer is undefined in C++, so both ends
// are caught before the cast: 3e9 gives 2147483647 and -7.9 gives -7.
int32_t saturating_trunc(double v, int32_t fallback) noexcept
{
    if (std::isnan(v))
        return fallback;
    if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

brightness_params calc_resulting_brightness_params(const sample_set& samples) noexcept
{
    img_pipe::profiler_scope scope("calc_resulting_brightness_params");
    const int32_t cap = samples.kind == sample_set::kind_8bit ? sample_set::capacity8 : sample_set::capacity_float;
    // The stored count is not relied on: it is limited to what the array for this sample kind can
    // hold, so a bad count cannot cause a read past its end.
    const int32_t n = std::clamp(samples.count, 0, cap);
    // Without samples both results keep their default of -1, which also avoids a division by zero.
    if (n == 0)
        return {};
    const float inv = 1.0f / static_cast<float>(n);
    if (samples.kind == sample_set::kind_float) {
        float sum = 0.0f;
        int32_t bright = 0;
        for (int32_t k = 0; k < n; ++k) {
            const sample_float& s = samples.samples_float()[k];
            const float y = 0.587f * s.g + 0.299f * s.r + 0.114f * s.b;
            sum += y;
            if (y >= 0.94f)
                ++bright;
        }
        return {inv * sum, static_cast<float>(bright) * inv};
    }
    int64_t sum = 0;
    int32_t bright = 0;
    for (int32_t k = 0; k < n; ++k) {
        const sample8& s = samples.samples8()[k];
        // An integer luma scaled by 256, with the two greens averaged first. The limit 61440 below
        // is 240 * 256, so it can be compared before the shift.
        const int32_t raw = 76 * s.r + 150 * ((s.g1 + s.g2) >> 1) + 29 * s.b;
        sum += raw >> 8;
        if (raw >= 61440)
            ++bright;
    }
    return {static_cast<float>(sum) * inv * (1.0f / 255.0f), static_cast<float>(bright) * inv};
}

// The branches are ordered by priority, and each returns after replacing one value in out. A
// single change per frame lets the next measurement show its effect before anything else moves.
law_output exposure_gain_iris_step(const gain_block& gain, const exposure_block& exposure, const iris_block& iris,
                                   float brightness, float target) noexcept
{
    law L{gain, exposure, iris, 0.0f, 0, 0, {}};
    L.g = gain.automatic ? clamp_low_first(gain.value, gain.min, gain.max) : gain.value;
    L.e = exposure.automatic ? clamp_low_first(exposure.value, exposure.min, exposure.max) : exposure.value;
    L.i = iris.automatic ? clamp_low_first(iris.value, iris.min, iris.max) : iris.value;
    // This is the answer if no branch below proposes anything.
    L.out = {L.e, L.g, L.i};
    const float g = L.g;
    const int32_t e = L.e;
    const int32_t i0 = iris.value;
    const bool ea = exposure.automatic != 0;
    const bool ga = gain.automatic != 0;
    const bool ia = iris.automatic != 0;

    // The lower bound keeps the ratio finite. The -1 of a frame without samples also lands here
    // and counts as black.
    const float b = brightness > 0.004f ? std::min(brightness, 1.0f) : 0.004f; // not a number counts as black
    // The factor by which the frame should get brighter: a target of 0.5 at a brightness of 0.25
    // gives 2, and values below 1 ask for a darker frame.
    const float r = target / b;

    // Within 4 % of the target no correction is made. The step may still trade: it raises exposure
    // or opens the iris a little, so that later steps can take the surplus off the gain or close
    // the iris.
    if (r >= 0.96f && r <= 1.04f) {
        if (ea && ga) {
            if (g > gain.min && e < exposure.max)
                L.raise_exposure();
            else if (ia) {
                if (iris.min < i0 && e < exposure.max)
                    L.raise_exposure();
                else
                    L.open_iris();
            }
        } else if (ea) {
            if (ia && iris.min < i0 && e < exposure.max)
                L.raise_exposure();
        } else if (ga && ia) {
            L.open_iris();
        }
        return L.out;
    }

    float g_new = g;
    if (ga) {
        // Brightening is damped to a third of the way while darkening uses the full ratio. With 6
        // dB per doubling, r = 0.5 lowers the gain by 6 dB, but it takes r = 4 to raise it by 6
        // dB.
        const float x = r < 1.0f ? r : (r + 2.0f) * (1.0f / 3.0f);
        g_new = clamp_low_first(g + gain.db_per_doubling * std::log2(x), gain.min, gain.max);
        // Lowering the gain comes before every other change. A higher gain is only kept in g_new
        // as the last resort when brightening.
        if (g > g_new) {
            L.out.gain = g_new;
            return L.out;
        }
    }
    int32_t i_new = i0;
    if (ia) {
        // Moves a quarter of the way: r = 2 takes an iris of 100 to 125. An iris of 0 cannot be
        // scaled, so the factor itself is used as the new value.
        float y = (r + 3.0f) * 0.25f;
        if (i0 != 0)
            y *= static_cast<float>(i0);
        i_new = clamp_low_first(saturating_trunc(y, iris.min), iris.min, iris.max);
        // Closing the iris comes before shortening the exposure; an opening proposal waits until
        // the exposure has been tried.
        if (i_new < i0) {
            L.out.iris = i_new;
            return L.out;
        }
        // With a fixed exposure the iris goes first, then the gain. If neither can move, a small
        // opening of the iris is tried.
        if (!ea) {
            if (i_new != i0)
                L.out.iris = i_new;
            else if (ga) {
                if (g_new == g)
                    L.open_iris();
                else
                    L.out.gain = g_new;
            }
            return L.out;
        }
    } else if (!ea) {
        if (ga)
            L.out.gain = g_new;
        return L.out;
    }

    // Exposure proposal.
    int32_t e_new = saturating_trunc(static_cast<double>((r + 2.0f) * (1.0f / 3.0f) * static_cast<float>(e)), e);
    // Changes under half the granularity are dropped: at a granularity of 100, a move from 1000 to
    // 1030 keeps 1000.
    if (std::llabs(int64_t{e_new} - exposure.value) >= exposure.granularity / 2)
        e_new = clamp_low_first(e_new, exposure.min, exposure.max);
    else
        e_new = exposure.value;
    if (e_new != e) {
        L.out.exposure = e_new;
        return L.out;
    }

    // The exposure cannot move.
    if (ia) {
        if (i_new != i0) {
            L.out.iris = i_new;
        } else if (ga) {
            if (g_new != g)
                L.out.gain = g_new;
            else if (g > gain.min) {
                if (e < exposure.max)
                    L.raise_exposure();
                else
                    L.open_iris();
            } else if (iris.min < i0 && e < exposure.max) {
                L.raise_exposure();
            }
        } else if (iris.min < i_new && e < exposure.max) {
            L.raise_exposure();
        }
    } else if (ga) {
        if (g_new != g)
            L.out.gain = g_new;
        else if (g > gain.min && e < exposure.max)
            L.raise_exposure();
    }
    return L.out;
}

float pi_controller_step(pi_controller& c, float error, float rate) noexcept
{
    // The output uses the full sum, while the stored integral is limited afterwards. This stops a
    // long lasting error from building up a sum that takes many frames to undo.
    const float s = error + c.integral;
    // A rate of 0 or one that is not a number counts as 1, which keeps the division valid.
    const float d = (rate == 0.0f || std::isnan(rate)) ? 1.0f : rate;
    // With the default factors, an error of 10, an empty integral and a rate of 30 give 4 + 20 /
    // 30, about 4.67.
    const float output = error * c.kp + (s * c.ki) / d;
    c.integral = std::max(-c.integral_limit, std::min(s, c.integral_limit));
    return output;
}

int32_t pwm_iris_step(int32_t reference, const iris_block& iris, double frame_rate, pi_controller& controller,
                      float normalised_brightness) noexcept
{
    const float error = static_cast<float>(reference) - normalised_brightness;
    const float rate = std::min(static_cast<float>(frame_rate), 60.0f);
    const float u = pi_controller_step(controller, error, rate);
    // The controller output is subtracted from half the span, so a frame darker than the reference
    // lowers the value. With limits 0 and 1000 and an output of 4.67 the result is 495.
    const float w = static_cast<float>((int64_t{iris.max} - iris.min) / 2) - u;
    return clamp_low_first(saturating_trunc(w, iris.min), iris.min, iris.max);
}

} // namespace auto_alg
