// Expansion of the 12-bit piecewise-linear codes of high-dynamic-range
// sensors to linear values in 0..1: the process-wide decode table and the
// per-sample decoders of the three storage forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace img_pipe {

inline constexpr int pwl_code_count = 4096;
using pwl_table = std::array<float, pwl_code_count>;

/// The linear value of every code, built once on first use (concurrent first
/// callers see one finished table) and kept for the life of the process.
const pwl_table& pwl_decode_table() noexcept;

/// The code of a "PWL2" word: its low 12 bits. Cameras may set bits 12..15;
/// they are dropped so the table is never indexed past its end.
constexpr uint16_t pwl_code_low12(uint16_t word) noexcept
{
    return static_cast<uint16_t>(word & 0x0FFF);
}
/// The code of a "PWL3" word: its high 12 bits.
constexpr uint16_t pwl_code_high12(uint16_t word) noexcept
{
    return static_cast<uint16_t>(word >> 4);
}
/// Code `index` of a "PWL1" row (two codes in three bytes, low nibbles in
/// the third byte).
inline uint16_t pwl_code_packed12(const uint8_t* row, int32_t index) noexcept
{
    const uint8_t* g = row + static_cast<std::ptrdiff_t>(index / 2) * 3;
    return (index & 1) == 0 ? static_cast<uint16_t>(g[0] << 4 | (g[2] & 0x0F))
                            : static_cast<uint16_t>(g[1] << 4 | g[2] >> 4);
}

/// Decoded sample `index` of a row of little-endian 16-bit words ("PWL2").
float pwl_decode_low12(const uint8_t* row, int32_t index) noexcept;
/// Decoded sample `index` of a "PWL1" row; the caller reads only whole
/// groups (an even count of samples).
float pwl_decode_packed12(const uint8_t* row, int32_t index) noexcept;
/// Decoded sample `index` of a row of little-endian 16-bit words ("PWL3").
float pwl_decode_high12(const uint8_t* row, int32_t index) noexcept;

} // namespace img_pipe
