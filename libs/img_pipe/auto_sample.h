// The sparse sample grid the automatic functions measure: per-format readers
// that reduce a grid position to one colour sample (a Bayer cell to red, two
// greens and blue), and the brightness measurement of mono images.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace auto_alg {

struct sample8 {
    uint8_t r = 0;
    uint8_t g1 = 0; ///< green of the red pixel's row
    uint8_t b = 0;
    uint8_t g2 = 0; ///< green of the blue pixel's row
};
static_assert(sizeof(sample8) == 4);

struct sample_float {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
};
static_assert(sizeof(sample_float) == 12);

struct sample_set {
    static constexpr int32_t storage_bytes = 18000;
    static constexpr int32_t capacity8 = storage_bytes / static_cast<int32_t>(sizeof(sample8));           // 4500
    static constexpr int32_t capacity_float = storage_bytes / static_cast<int32_t>(sizeof(sample_float)); // 1500
    enum : uint8_t { kind_8bit = 0, kind_float = 1 };

    uint8_t kind = kind_8bit;
    int32_t count = 0;
    alignas(4) uint8_t storage[storage_bytes] = {};

    sample8* samples8() noexcept { return reinterpret_cast<sample8*>(storage); }
    const sample8* samples8() const noexcept { return reinterpret_cast<const sample8*>(storage); }
    sample_float* samples_float() noexcept { return reinterpret_cast<sample_float*>(storage); }
    const sample_float* samples_float() const noexcept { return reinterpret_cast<const sample_float*>(storage); }
};

struct grid_steps {
    int32_t x_step = 0;
    int32_t y_step = 0;
    bool valid = false; ///< false for images of 3 or fewer columns or rows
};

grid_steps sample_grid_steps(int32_t width, int32_t height) noexcept;

/// Fills the set from the grid; true when at least one sample was taken.
/// At most capacity samples are stored (capacity is limited to what the
/// storage holds for the sample kind); the grid stops at the limit.
bool auto_sample_by_img(const img::img_descriptor& image, sample_set& set, int32_t capacity) noexcept;
/// Same with the storage's own capacity (4500 8-bit or 1500 float samples).
bool auto_sample_by_img(const img::img_descriptor& image, sample_set& set) noexcept;

bool is_sampleable_format(uint32_t fourcc) noexcept;

struct mono_brightness {
    float mean = -1.0f;         ///< mean level on a 0..1 scale
    float bright_share = -1.0f; ///< share of samples at 240 or more
};
mono_brightness measure_mono_brightness(const img::img_descriptor& image) noexcept;

/// Phase of the Bayer cell whose top-left pixel is at an even row and column
/// (0 BG, 1 GB, 2 GR, 3 RG).
int32_t bayer_cell_phase(uint32_t fourcc) noexcept;
/// The phase of the cell at (x, y) for a pattern whose even cell has phase.
int32_t bayer_phase_at(int32_t phase, int32_t x, int32_t y) noexcept;

} // namespace auto_alg
