// Photoreceptor tone mapping: the six factors (computed from image statistics
// and smoothed over frames, or taken from stored values), the sigma table of
// adaptation levels and the four lookup tables the apply kernels read. One
// state per transform state, used by one thread at a time.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

struct tonemap_factors {
    float intensity = 0.0f;         ///< exposure-like f; sigma uses e^-f, clamped to [-8, 8]
    float global_brightness = 0.0f; ///< weight of the global level, [0, 1]
    float mean = 0.0f;              ///< global average level, [0, 1]
    float m = 0.0f;                 ///< contrast exponent; 0 = no tone mapping
    float scale = 0.0f;             ///< 1/(hi - lo)
    float offset = 0.0f;            ///< lo/(lo - hi)
};
static_assert(sizeof(tonemap_factors) == 24);

/// Temporal filter of one factor: the median of the last 21 inputs once the
/// window is full, then exponential smoothing with weight 0.2.
struct median_smoother {
    static constexpr int32_t window_size = 21;
    float value = 0.0f;
    float window[window_size] = {};
    int32_t count = 0;

    static float update(median_smoother& s, float x) noexcept;
};

struct tonemap_lut_cache {
    static constexpr int32_t sigma_entries = 65537;
    static constexpr int32_t table_bytes = 256 * 1024;
    enum table_index : int32_t { lut_8bit = 0, lut_16bit = 1, lut_8bit_2d = 2, lut_float = 3 };

    float params[4] = {-1000.0f, -1.0f, -1.0f, -1.0f}; ///< intensity, global brightness, mean, m
    float sigma[sigma_entries] = {};                   ///< sigma for local level j/65535
    alignas(32) uint8_t table[table_bytes] = {};       ///< holds at most one lookup table
    uint8_t valid[4] = {};

    /// Rebuilds sigma (and forgets every table) unless the first four
    /// factors are the ones the tables were built for.
    static void update_params(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept;
    static void rebuild_sigma(tonemap_lut_cache& cache, float intensity, float m, float global_brightness,
                              float mean) noexcept;
    /// 256 uint8 entries by sample value.
    static const uint8_t* get_lut_8bit(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept;
    /// 256 x 256 uint8 entries: [sample][8-bit local level].
    static const uint8_t* get_lut_8bit_2d(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept;
    /// 65536 uint16 entries by sample value.
    static const uint16_t* get_lut_16bit(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept;
    /// 65536 float entries by local level: 65535 * sigma.
    static const float* get_float_lut(tonemap_lut_cache& cache, const tonemap_factors& f) noexcept;
};

struct tonemap_state {
    median_smoother m_smoother;
    median_smoother min_smoother;
    median_smoother max_smoother;
    uint8_t initialized = 0;
    tonemap_lut_cache cache;

    /// Restarts the three smoothers on the next automatic computation; the
    /// cache stays.
    static void reset(tonemap_state& state) noexcept;
};

/// Statistics of one point per 8x8 block; min 1e20 / max -1e20 and count 0
/// when the image is too small or of an unsupported format.
struct luminance_stats {
    float min = 1e20f;
    float max = -1e20f;
    float mean = 0.0f;
    float log_average = 0.0f;
    int32_t count = 0;
};

struct response_bounds {
    float v_min = 0.0f;
    float v_max = 0.0f;
};

struct contrast_estimate {
    float m = 0.0f;
    float mean = 0.0f;
};

/// ln(i/65535 + 2.3e-5) for i = 0..65535; built once per process.
const float* key_log_table() noexcept;

/// Sample x of a packed 10/12-bit row, scaled so its most significant bit is
/// bit 15. The caller keeps x within the row's complete groups.
uint16_t decode_packed_sample(const uint8_t* row, int32_t kind, int32_t x) noexcept;

luminance_stats sample_luminance_stats(const img::img_descriptor& img) noexcept;
contrast_estimate estimate_contrast_exponent(const img::img_descriptor& img) noexcept;
/// Minimum and maximum of V = I/(I + sigma[L]) with the sigma just built.
response_bounds response_range(const img::img_descriptor& img, const tonemap_lut_cache& cache) noexcept;

/// Automatic mode: clamps intensity and global brightness, then computes all
/// six factors; all zero when this frame cannot be tone-mapped.
void calc_tonemapping_factors(tonemap_factors& out, const img::img_descriptor& img, tonemap_state& state,
                              float intensity, float global_brightness) noexcept;
/// Manual mode: mean, m and scale from stored values, clamped (a value that
/// is not a number counts as 0); intensity and global brightness stay as the
/// caller set them.
void manual_tonemapping_factors(tonemap_factors& f, const float stored[4]) noexcept;

/// x^m by the polynomial approximation the tables are defined with.
float tonemap_fast_pow(float x, float m) noexcept;

} // namespace img_pipe
