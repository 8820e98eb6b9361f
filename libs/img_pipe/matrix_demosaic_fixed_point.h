// The arithmetic of the matrix demosaic, shared by the portable kernel and
// every vector set so that all of them give the same bytes: the colour-adjust
// weights (floats) are turned once per call into integers with a common
// binary point, and each output sample is
//   clamp(floor((sum over t of T_t * w[6k + t] + offset[k]) / 2^shift), 0, max)
// for channel k, where T_t are the six integer neighbourhood sums of the
// sample (centre, horizontal pair, pair two apart, vertical pair, the four
// diagonals, vertical pair two apart) and offset[k] holds the rounding half,
// so the value is the weighted sum rounded to nearest, halves up.
//
// The binary point is as far right as the sets' integer widths allow:
// 8-bit sources multiply 16-bit weights by 16-bit sums and add in 32 bits;
// 16-bit sources multiply each sample (offset by 32768 to fit a signed word)
// by the weight's upper part and by its lower 12 bits, add each in 32 bits
// and join the two sums. The bounds below keep every partial sum of either
// order inside 32 bits, so each set computes the same integer exactly.
#pragma once

#include "img_pipe/transform_params.h"

#include <cstdint>

namespace img_pipe {

struct matrix_fixed_weights {
    int32_t w[4][18];      ///< [Bayer phase][6 * channel + term]
    int64_t offset[4][3];  ///< [Bayer phase][channel], the rounding half included
    int32_t shift = 0;     ///< the binary point
};

/// Bits of the lower part of a 16-bit source's weights.
inline constexpr int32_t matrix_low_bits = 12;

/// The fixed-point weights for a destination of the given maximum (255 for an
/// 8-bit source, 65535 for a 16-bit one). The shift is the largest (at most
/// 15 for 8-bit and 28 for 16-bit sources) at which every 8-bit weight fits
/// a signed word and every offset stays below 2^30, or, for 16-bit sources,
/// the sum of a channel's weights' magnitudes times their sample counts
/// stays below 2^26 and every offset below 2^41. Each weight is its scaled
/// value rounded to nearest, and where the weights of a channel and phase
/// would then not add up (times their sample counts) to their scaled sum
/// rounded to nearest, the fewest and nearest of them take their other
/// neighbour, so that a flat mosaic gives the same value at every phase.
/// Weights that do not fit even at the smallest shift (0 for 8-bit, 12 for
/// 16-bit sources) are saturated to bounds that keep the sums inside 32
/// bits; weights that are not finite give zero everywhere (a black image).
void build_matrix_fixed_weights(matrix_fixed_weights& out, const img_filter::transform::transform_params& p,
                                uint32_t dst_fourcc, int32_t max_value) noexcept;

} // namespace img_pipe
