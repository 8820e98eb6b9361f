// Maps the user's denoise and sharpness levels to the coefficients of the
// combined 5x5 sharpen/denoise filter: denoise strength A and offset B, and
// the unsharp-mask gain S and neighbourhood weight K. The float form drives
// the 16-bit filters, the fixed-point form the 8-bit filters.
#pragma once

#include <cstdint>

namespace img_pipe {

struct denoise_coefficients_float {
    float a = 0.0f; ///< pull toward the 5x5 mean; 0 = no denoising
    float b = 0.0f; ///< offset of the pull
};

struct sharpen_coefficients_float {
    float s = 0.0f; ///< gain of the sample; 0 = no sharpening
    float k = 0.0f; ///< weight of the 5x5 window sum
};

struct sharpness_float {
    denoise_coefficients_float denoise;
    sharpen_coefficients_float sharpen;
};

struct denoise_coefficients_fixed {
    int32_t a = 0; ///< units of 1/64
    int32_t b = 0; ///< units of 1/256 on the 0..255 scale
};

struct sharpen_coefficients_fixed {
    uint32_t s = 0; ///< units of 1/4096
    uint32_t k = 0; ///< units of 1/4096
};

struct sharpness_fixed {
    denoise_coefficients_fixed denoise;
    sharpen_coefficients_fixed sharpen;
};

/// Denoise levels are clamped to 0..25; sharpness levels outside 1..14 give
/// S = K = 0.
sharpness_float sharpness_coefficients_float(int32_t denoise_level, int32_t sharpness_level) noexcept;
sharpness_fixed sharpness_coefficients_fixed(int32_t denoise_level, int32_t sharpness_level) noexcept;

} // namespace img_pipe
