// Automatic white balance on the sample grid: the per-frame step for gains
// the camera applies, the iterating steps for gains applied in software and
// for float samples, the two sample transforms around it (colour matrix and
// gain scaling), and the 2x2-cell balance of mono images. Nothing here keeps
// state: gains come in with the call and go out in the result.
#pragma once

#include "img_pipe/auto_sample.h"
#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace auto_alg {

struct wb_step_result {
    uint8_t converged = 0;
    float red = 1.0f;
    float green = 1.0f;
    float blue = 1.0f;
};

/// Gains per pixel position of a 2x2 cell: (even row, even column), (even
/// row, odd column), (odd row, odd column), (odd row, even column).
struct cell_gains {
    uint8_t valid = 0;
    float gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};

struct color_matrix_params {
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}; ///< row-major, input (R, G, B)
    uint8_t enable = 0;
};

/// One step per frame towards balance; the camera applies the gains, so the
/// effect is seen only in a later frame.
wb_step_result wb_step_camera(const sample_set& samples, const float current[3]) noexcept;
/// Iterates on the samples (at most 20 unit steps) with the gains applied.
wb_step_result wb_step_software(const sample_set& samples, const float current[3]) noexcept;
/// Float samples: at most 40 steps of 0.001, gains within [1, 4].
wb_step_result wb_step_float(const sample_set& samples, const float current[3]) noexcept;

void apply_software_clrmtx_to_sampling_data(sample_set& samples, const color_matrix_params& matrix) noexcept;
/// Scales the samples by the gains; nothing when all three are exactly 1.
void apply_software_wb_to_sampling_data(sample_set& samples, const float gains[3]) noexcept;

/// Samples a "Y800" or "Y16 " image as a red-first Bayer pattern into
/// storage (at most 1500 samples) and returns the gains that level the four
/// cell positions; invalid for other formats or when nothing can be sampled.
void calc_mono_cell_gains(cell_gains& out, const img::img_descriptor& image, sample_set& storage) noexcept;

inline constexpr int32_t mono_cell_sample_capacity = 1500;

} // namespace auto_alg
