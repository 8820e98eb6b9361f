// The process-wide tables of the 8-bit polarization kernels (angle and
// magnitude of every (S1, S2) pair, DoLP ratio of every (S0, magnitude)
// pair) and the per-cell code formulas they tabulate.
#pragma once

#include <cstdint>

namespace img_pipe {

struct polarization_luts {
    /// 512 x 512 entries of {AoLP8, magnitude8}; (x, y) at (x + 256) * 512 + (y + 256).
    const uint8_t* grid = nullptr;
    /// The entry of (0, 0): the entry of (S1, S2) is origin + 2 * (S2 + 512 * S1).
    const uint8_t* origin = nullptr;
    /// 512 rows of 256: row S0, column magnitude8 holds DoLP8.
    const uint8_t* ratio = nullptr;
};

/// Builds the tables on the first call, exactly once however many threads
/// call at the same time; every caller returns with the finished tables.
/// They live in static storage that is never freed, so pool threads still
/// running at process exit can read them.
const polarization_luts& init_polarization_luts() noexcept;

/// From this angle on (radians) the 16-bit angle code is 65535; every kernel
/// set saturates there rather than wrapping pi round to 0.
inline constexpr double aolp16_saturation_angle = 3.1171448347828656;
/// The same for the 8-bit code, 255.
inline constexpr double aolp8_saturation_angle = 3.117048960983623;

/// The cell formulas (S1 = I0 - I90, S2 = I45 - I135, S0 = I0 + I90).
uint8_t polarization_aolp8(int32_t s1, int32_t s2) noexcept;
uint8_t polarization_magnitude8(int32_t s1, int32_t s2) noexcept;
uint8_t polarization_dolp8(int32_t s0, uint8_t magnitude8) noexcept;
uint16_t polarization_aolp16(int32_t s1, int32_t s2) noexcept;
uint16_t polarization_dolp16(int32_t s0, int32_t s1, int32_t s2) noexcept;

} // namespace img_pipe
