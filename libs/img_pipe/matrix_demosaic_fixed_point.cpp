// Turns the colour-adjust weights of the matrix demosaic into the numbers
// every kernel set computes with.
#include "img_pipe/matrix_demosaic_fixed_point.h"

#include "img_pipe/colour_adjust.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

namespace img_pipe {
namespace {

// How many source samples each of the six sums adds.
constexpr int32_t matrix_samples_per_term[6] = {1, 2, 2, 2, 4, 2};

struct matrix_depth_limits {
    int32_t max_shift, min_shift;
    double weight;      // largest magnitude of one weight
    double weight_sum;  // largest sum of |weight| * samples of one channel
    double offset;      // largest magnitude of an offset, half included
    double saturated;   // a weight's bound where even the smallest shift is too fine
};

constexpr matrix_depth_limits matrix_limits8{15, 0, 32767.0, 1e300, 1073741824.0, 32767.0}; // 2^30

int64_t matrix_rounding_half(int32_t shift) noexcept
{
    return shift > 0 ? int64_t{1} << (shift - 1) : 0;
}

// The nearest integers to the scaled weights fit the limits (with room for
// the adjustment below: one unit a weight, 13 a sum).
bool matrix_shift_fits(const color_adjust_coefficients& k, int32_t shift, const matrix_depth_limits& lim) noexcept
{
    for (const auto& phase : k.phase)
        for (int ch = 0; ch < 3; ++ch) {
            double sum = 0;
            for (int t = 0; t < 6; ++t) {
                const double w = std::fabs(std::round(std::ldexp(static_cast<double>(phase[6 * ch + t]), shift)));
                if (!(w + 1 <= lim.weight))
                    return false;
                sum += w * matrix_samples_per_term[t];
            }
            const double o = std::fabs(std::round(std::ldexp(static_cast<double>(phase[18 + ch]), shift)));
            if (!(sum + 13 <= lim.weight_sum) || !(o + static_cast<double>(matrix_rounding_half(shift)) <= lim.offset))
                return false;
        }
    return true;
}

// The six weights of one channel and phase: each scaled weight rounded to
// nearest, and where their sum over the samples misses the scaled sum of
// the weights rounded to nearest, the fewest and nearest of them moved to
// their other neighbour so that it does not (a flat mosaic then gives the
// same value at every phase). Every weight stays within one unit.
void quantize_matrix_weights(const float* weights, int32_t shift, int64_t (&out)[6]) noexcept
{
    double exact[6];
    double total = 0;
    int64_t sum = 0;
    for (int t = 0; t < 6; ++t) {
        exact[t] = std::ldexp(static_cast<double>(weights[t]), shift);
        out[t] = static_cast<int64_t>(std::round(exact[t]));
        total += exact[t] * matrix_samples_per_term[t];
        sum += out[t] * matrix_samples_per_term[t];
    }
    const int64_t missing = static_cast<int64_t>(std::round(total)) - sum;
    if (missing == 0)
        return;
    int best = -1;
    double best_cost = 0;
    for (int set = 1; set < 64; ++set) {
        int64_t moved = 0;
        double cost = 0;
        bool possible = true;
        for (int t = 0; t < 6 && possible; ++t) {
            if ((set >> t & 1) == 0)
                continue;
            const double away = exact[t] - static_cast<double>(out[t]);
            const int64_t step = away > 0 ? 1 : away < 0 ? -1 : 0;
            possible = step != 0;
            moved += step * matrix_samples_per_term[t];
            cost += (1 - 2 * std::fabs(away)) * matrix_samples_per_term[t]; // the error added
        }
        if (possible && moved == missing && (best < 0 || cost < best_cost)) {
            best = set;
            best_cost = cost;
        }
    }
    for (int t = 0; t < 6 && best >= 0; ++t)
        if ((best >> t & 1) != 0)
            out[t] += exact[t] > static_cast<double>(out[t]) ? 1 : -1;
}

// Round to nearest (halves away from zero), saturated to +-limit.
int64_t to_matrix_fixed(float v, int32_t shift, double limit) noexcept
{
    const double scaled = std::round(std::ldexp(static_cast<double>(v), shift));
    return static_cast<int64_t>(std::clamp(scaled, -limit, limit));
}

} // namespace

matrix_weight_key matrix_weight_key_of(const img_filter::transform::transform_params& p,
                                       uint32_t dst_fourcc) noexcept
{
    matrix_weight_key key;
    key.dst_fourcc = dst_fourcc;
    key.color_matrix_enable = p.color_matrix_enable;
    key.yuv_for_rgb = p.yuv_for_rgb;
    std::size_t i = 0;
    for (float v : p.wb_gains)
        key.values[i++] = std::bit_cast<uint32_t>(v);
    for (float v : p.color_matrix)
        key.values[i++] = std::bit_cast<uint32_t>(v);
    for (float v : {p.contrast, p.brightness, p.saturation, p.hue})
        key.values[i++] = std::bit_cast<uint32_t>(v);
    return key;
}

const matrix_fixed_weights& cached_matrix_fixed_weights(const img_filter::transform::transform_params& p,
                                                        uint32_t dst_fourcc) noexcept
{
    thread_local matrix_weight_cache<matrix_weight_key, matrix_fixed_weights> cache;
    return cache.get(matrix_weight_key_of(p, dst_fourcc),
                     [&](matrix_fixed_weights& w) { build_matrix_fixed_weights(w, p, dst_fourcc); });
}

const matrix_float_weights& cached_matrix_float_weights(const img_filter::transform::transform_params& p,
                                                        uint32_t dst_fourcc) noexcept
{
    thread_local matrix_weight_cache<matrix_weight_key, matrix_float_weights> cache;
    return cache.get(matrix_weight_key_of(p, dst_fourcc),
                     [&](matrix_float_weights& w) { build_matrix_float_weights(w, p, dst_fourcc); });
}

void build_matrix_fixed_weights(matrix_fixed_weights& out, const img_filter::transform::transform_params& p,
                                uint32_t dst_fourcc) noexcept
{
    const matrix_depth_limits& lim = matrix_limits8;
    color_adjust_coefficients k;
    build_color_adjust_matrix_for_format(k, p, dst_fourcc, 255.0f);
    out = {};
    out.shift = lim.min_shift;
    for (const auto& phase : k.phase)
        for (float v : phase)
            if (!std::isfinite(v))
                return; // all zero: every sample is 0
    // From the finest binary point down: ordinary weights fit a few steps
    // below the top.
    bool in_limits = false;
    for (int32_t shift = lim.max_shift; shift >= lim.min_shift && !in_limits; --shift) {
        in_limits = matrix_shift_fits(k, shift, lim);
        out.shift = shift;
    }
    for (int ph = 0; ph < 4; ++ph)
        for (int ch = 0; ch < 3; ++ch) {
            int64_t w[6];
            if (in_limits) {
                quantize_matrix_weights(k.phase[ph] + 6 * ch, out.shift, w);
                for (int t = 0; t < 6; ++t)
                    out.w[ph][6 * ch + t] = static_cast<int32_t>(w[t]);
            } else {
                // Too large even at shift 0: each weight saturated
                // keeps the sums inside the bounds (13 samples times the
                // bound).
                for (int t = 0; t < 6; ++t)
                    out.w[ph][6 * ch + t] =
                        static_cast<int32_t>(to_matrix_fixed(k.phase[ph][6 * ch + t], out.shift, lim.saturated));
            }
            const int64_t half = matrix_rounding_half(out.shift);
            const double offset_limit = lim.offset - static_cast<double>(half);
            out.offset[ph][ch] = to_matrix_fixed(k.phase[ph][18 + ch], out.shift, offset_limit) + half;
        }
}

void build_matrix_float_weights(matrix_float_weights& out, const img_filter::transform::transform_params& p,
                                uint32_t dst_fourcc) noexcept
{
    color_adjust_coefficients k;
    build_color_adjust_matrix_for_format(k, p, dst_fourcc, 65535.0f);
    const std::array<float, 9> f = color_adjust_colour_weights_for_format(p, dst_fourcc);
    out = {};
    for (const auto& phase : k.phase)
        for (float v : phase)
            if (!std::isfinite(v))
                return; // all zero: every sample is 0
    for (float v : f)
        if (!std::isfinite(v))
            return;
    // Colour indices red 0, green 1, blue 2. A site's own colour and the
    // other one; a green phase's colours of its horizontal and vertical
    // neighbours (blue rows hold blue horizontally, red rows red).
    constexpr int own[4] = {2, -1, -1, 0};
    constexpr int horizontal[4] = {-1, 2, 0, -1};
    for (int ph = 0; ph < 4; ++ph) {
        const bool site = matrix_site_phase(ph);
        for (int ch = 0; ch < 3; ++ch) {
            const auto colour = [&](int i) { return static_cast<double>(f[static_cast<std::size_t>(3 * ch + i)]); };
            const double g = colour(1);
            double m[3];
            if (site) {
                const double o = colour(own[ph]), q = colour(2 - own[ph]);
                m[0] = (16 * o + 8 * g + 12 * q) / 16;
                m[1] = (2 * g + q) / 16;
                m[2] = q / 8;
            } else {
                const double h = colour(horizontal[ph]), v = colour(2 - horizontal[ph]);
                m[0] = (g + (h + v) / 2) / 16;
                m[1] = (h - v) / 32;
                m[2] = (h + v) / 16;
            }
            for (int j = 0; j < 3; ++j) {
                const double limit = matrix_float_product_limit / matrix_basis16_bound[site ? 0 : 1][j];
                out.m[ph][3 * ch + j] = static_cast<float>(std::clamp(m[j], -limit, limit));
            }
            out.offset[ph][ch] =
                std::clamp(k.phase[ph][18 + ch], -matrix_float_offset_limit, matrix_float_offset_limit) + 0.5f;
        }
    }
}

} // namespace img_pipe
