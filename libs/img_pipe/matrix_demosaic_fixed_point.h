// The arithmetic of the matrix demosaic, shared by the portable kernel and
// every vector set so that all of them give the same bytes. Each output
// sample of channel k is made of the six integer neighbourhood sums T_t of
// the sample (centre, horizontal pair, pair two apart, vertical pair, the
// four diagonals, vertical pair two apart) and the colour-adjust weights:
//
// 8-bit sources, in fixed point: the weights (floats) are turned once per
// configuration into integers with a common binary point, and the sample is
//   clamp(floor((sum over t of T_t * w[6k + t] + offset[k]) / 2^shift), 0, 255)
// where offset[k] holds the rounding half, so the value is the weighted sum
// rounded to nearest, halves up. The binary point is as far right as 16-bit
// weights times 16-bit sums added in 32 bits allow, so each set computes the
// same integer exactly.
//
// 16-bit sources, in single precision: exact 16-bit results need weights
// finer than 16-bit integer multipliers hold. The sample is made of three
// exact integer combinations of the six sums that span the phase's three
// interpolated colours (matrix_basis16: below 2^21, so exact as floats),
// each times a single-precision multiplier that folds in the colour
// adjustment and the interpolation, plus the offset: matrix_weigh16 below,
// separate multiplies and adds (never fused: the pixel code builds with
// -ffp-contract=off) in one order, the rounding half in the offset, then
// limited to 0 .. 65535 and truncated. IEEE single rounding of the same
// operations in the same order gives the same value in every lane of every
// set as in the portable kernel's scalar code; three products a channel
// instead of six halve the floating-point work.
#pragma once

#include "img_pipe/transform_params.h"

#include <array>
#include <cstdint>

namespace img_pipe {

/// The inputs a weight set is made of: the destination format and the
/// colour-adjust fields of the record (white-balance gains, colour matrix,
/// contrast, brightness, saturation, hue, whether planar YUV is an
/// intermediate for RGB), the floats as bit patterns, so that equal keys
/// mean the very same inputs and so the same weights.
struct matrix_weight_key {
    uint32_t dst_fourcc = 0;
    uint32_t color_matrix_enable = 0;
    uint32_t yuv_for_rgb = 0;
    std::array<uint32_t, 17> values{};
    friend bool operator==(const matrix_weight_key&, const matrix_weight_key&) = default;
};

matrix_weight_key matrix_weight_key_of(const img_filter::transform::transform_params& p,
                                       uint32_t dst_fourcc) noexcept;

/// One weight set kept by one thread (declared thread_local by its user):
/// rebuilt only when the key changes. No thread reads another's, so the
/// pool's threads share nothing and need no lock.
template <typename Key, typename Weights>
struct matrix_weight_cache {
    bool valid = false;
    Key key{};
    Weights weights{};

    /// The weights for key, from build(weights) when they are not those of
    /// key already; the reference stays valid until the next call.
    template <typename Build>
    const Weights& get(const Key& wanted, Build build) noexcept
    {
        if (!valid || !(key == wanted)) {
            build(weights);
            key = wanted;
            valid = true;
        }
        return weights;
    }
};

struct matrix_fixed_weights {
    int32_t w[4][18];      ///< [Bayer phase][6 * channel + term]
    int64_t offset[4][3];  ///< [Bayer phase][channel], the rounding half included
    int32_t shift = 0;     ///< the binary point
};

/// The fixed-point weights of an 8-bit source. The shift is the largest (at
/// most 15) at which every weight fits a signed word and every offset stays
/// below 2^30. Each weight is its scaled
/// value rounded to nearest, and where the weights of a channel and phase
/// would then not add up (times their sample counts) to their scaled sum
/// rounded to nearest, the fewest and nearest of them take their other
/// neighbour, so that a flat mosaic gives the same value at every phase.
/// Weights that do not fit even at shift 0 are saturated to bounds that keep
/// the sums inside 32 bits; weights that are not finite give zero everywhere
/// (a black image).
void build_matrix_fixed_weights(matrix_fixed_weights& out, const img_filter::transform::transform_params& p,
                                uint32_t dst_fourcc) noexcept;

/// build_matrix_fixed_weights once per thread and configuration: a pipeline
/// calls the kernel for every stripe and band of a frame, always with the
/// same settings, and a weight set takes microseconds to build. The calling
/// thread's last set, rebuilt when the key changes; the reference stays valid
/// until the same thread asks again.
const matrix_fixed_weights& cached_matrix_fixed_weights(const img_filter::transform::transform_params& p,
                                                        uint32_t dst_fourcc) noexcept;

/// Whether a Bayer phase (0 blue site, 1 green in a blue row, 2 green in a
/// red row, 3 red site) is a site of red or blue, whose combinations differ
/// from a green one's.
constexpr bool matrix_site_phase(int phase) noexcept
{
    return phase == 0 || phase == 3;
}

/// The three integer combinations of the six sums C, H1, H2, V1, D, V2
/// (matrix_demosaic_fixed_point.h) that a 16-bit sample is weighed from.
/// The interpolated colours of a phase (in sixteenths, as colour_adjust.cpp
/// weighs them) are exact combinations of them:
/// - red or blue site: b = {C, 2(H1 + V1) - (H2 + V2),
///   2D - (H1 + V1) - (H2 + V2)}; its own colour 16 b0, green 8 b0 + 2 b1,
///   the other one 12 b0 + b1 + 2 b2;
/// - green: b = {12C + 2D - (H2 + V2), 8(H1 - V1) - 3(H2 - V2),
///   4(C + H1 + V1) - 3D}; green b0, the horizontal neighbours' colour
///   b0 / 2 + b1 / 2 + b2, the vertical neighbours' b0 / 2 - b1 / 2 + b2.
/// Magnitudes stay below matrix_basis16_bound (2^16 / 2^19 / 2^19 for a
/// site, 2^21 for green, samples at most 65535).
/// The combinations of a red or blue site and of a green phase over any
/// integer type, so that every kernel set computes them the same way: Ops
/// supplies add, sub and shl<N> for V. Doubling is an add (on vectors it has
/// more ports than a shift).
template <typename Ops, typename V>
[[gnu::always_inline]] inline void matrix_site_basis16(V c, V h1, V h2, V v1, V d, V v2, V (&b)[3])
{
    const V p = Ops::add(h2, v2);
    const V hv = Ops::add(h1, v1);
    b[0] = c;
    b[1] = Ops::sub(Ops::add(hv, hv), p);
    b[2] = Ops::sub(Ops::sub(Ops::add(d, d), p), hv);
}

template <typename Ops, typename V>
[[gnu::always_inline]] inline void matrix_green_basis16(V c, V h1, V h2, V v1, V d, V v2, V (&b)[3])
{
    const V c3 = Ops::add(c, Ops::add(c, c));
    b[0] = Ops::sub(Ops::add(Ops::template shl<2>(c3), Ops::add(d, d)), Ops::add(h2, v2));
    const V dh = Ops::sub(h1, v1), dv = Ops::sub(h2, v2);
    b[1] = Ops::sub(Ops::template shl<3>(dh), Ops::add(dv, Ops::add(dv, dv)));
    b[2] = Ops::sub(Ops::template shl<2>(Ops::add(c, Ops::add(h1, v1))), Ops::add(d, Ops::add(d, d)));
}

struct matrix_scalar_ops {
    static int64_t add(int64_t a, int64_t b) noexcept { return a + b; }
    static int64_t sub(int64_t a, int64_t b) noexcept { return a - b; }
    template <int N>
    static int64_t shl(int64_t a) noexcept
    {
        return a * (int64_t{1} << N);
    }
};

inline void matrix_basis16(int phase, const int64_t (&t)[6], int64_t (&b)[3]) noexcept
{
    if (matrix_site_phase(phase))
        matrix_site_basis16<matrix_scalar_ops>(t[0], t[1], t[2], t[3], t[4], t[5], b);
    else
        matrix_green_basis16<matrix_scalar_ops>(t[0], t[1], t[2], t[3], t[4], t[5], b);
}

/// Powers of two above the magnitudes of matrix_basis16's combinations:
/// [0] a red or blue site's, [1] a green phase's.
inline constexpr double matrix_basis16_bound[2][3] = {{65536.0, 524288.0, 524288.0},
                                                      {2097152.0, 2097152.0, 2097152.0}};

struct matrix_float_weights {
    float m[4][9];       ///< [Bayer phase][3 * channel + combination]
    float offset[4][3];  ///< [Bayer phase][channel], the rounding half included
};

/// Largest magnitude of a 16-bit source's product (a multiplier times its
/// combination's bound) and offset: the three products and the offset stay
/// below 2^31 in magnitude (far beyond any camera's gains, where every
/// sample saturates anyway), so a vector set may truncate to 32-bit integers
/// first and saturate to 0 .. 65535 after, as its pack instruction does,
/// with the same result as matrix_sample16.
inline constexpr double matrix_float_product_limit = 536870912.0;  // 2^29
inline constexpr float matrix_float_offset_limit = 134217728.0f;  // 2^27

/// The single-precision weights of a 16-bit source: for each phase and
/// channel the multipliers of matrix_basis16's combinations that give the
/// colour-adjust weights (color_adjust_colour_weights_for_format times the phase's
/// interpolation), computed in double precision and rounded once to single,
/// each limited to matrix_float_product_limit over its combination's bound;
/// the offsets the colour-adjust offsets for a maximum of 65535, limited to
/// +-2^27, plus one half (added in single precision). Weights that are not
/// finite give zero everywhere (a black image).
void build_matrix_float_weights(matrix_float_weights& out, const img_filter::transform::transform_params& p,
                                uint32_t dst_fourcc) noexcept;

/// build_matrix_float_weights once per thread and configuration, as
/// cached_matrix_fixed_weights.
const matrix_float_weights& cached_matrix_float_weights(const img_filter::transform::transform_params& p,
                                                        uint32_t dst_fourcc) noexcept;

/// One channel of a 16-bit source's sample from its three combinations b
/// (exact as floats), the channel's three multipliers m and its offset, in
/// the one order every set follows lane by lane.
inline float matrix_weigh16(const float (&b)[3], const float* m, float offset) noexcept
{
    const float a = offset + b[0] * m[0];
    const float c = b[1] * m[1] + b[2] * m[2];
    return a + c;
}

/// The weighted sum as a 16-bit sample: limited to 0 .. 65535 (as a vector
/// maximum with 0 and minimum with 65535 do it), then truncated; the offset's
/// half makes that rounding to nearest, halves up.
inline int32_t matrix_sample16(float v) noexcept
{
    v = v > 0.0f ? v : 0.0f;
    v = v < 65535.0f ? v : 65535.0f;
    return static_cast<int32_t>(v);
}

} // namespace img_pipe
