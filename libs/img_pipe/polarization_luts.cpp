// Building the polarization tables once, and the formulas behind them.
#include "img_pipe/polarization_luts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <numbers>

namespace img_pipe {
namespace {

constexpr int grid_side = 512;
constexpr int ratio_rows = 512;
constexpr int ratio_cols = 256;

// Static, trivially destructible storage: nothing to free at exit.
struct table_storage {
    alignas(64) uint8_t grid[grid_side * grid_side * 2];
    alignas(64) uint8_t ratio[ratio_rows * ratio_cols];
};
table_storage storage;
polarization_luts published;
std::once_flag built;

void fill_tables() noexcept
{
    for (int x = -255; x <= 255; ++x) {
        for (int y = -255; y <= 255; ++y) {
            uint8_t* e = storage.grid + 2 * (static_cast<std::ptrdiff_t>(x + 256) * grid_side + (y + 256));
            e[0] = polarization_aolp8(x, y);
            e[1] = polarization_magnitude8(x, y);
        }
    }
    for (int i = 0; i < ratio_rows; ++i)
        for (int m = 0; m < ratio_cols; ++m)
            storage.ratio[i * ratio_cols + m] = polarization_dolp8(i, static_cast<uint8_t>(m));
    published.grid = storage.grid;
    published.origin = storage.grid + 2 * (static_cast<std::ptrdiff_t>(256) * grid_side + 256);
    published.ratio = storage.ratio;
}

} // namespace

const polarization_luts& init_polarization_luts() noexcept
{
    std::call_once(built, fill_tables);
    return published;
}

uint8_t polarization_aolp8(int32_t s1, int32_t s2) noexcept
{
    const double theta = std::atan2(static_cast<double>(s2), static_cast<double>(s1));
    if (theta >= aolp8_saturation_angle)
        return 255;
    return static_cast<uint8_t>(std::floor(theta * 128.0 / std::numbers::pi + 128.0 + 0.5));
}

uint8_t polarization_magnitude8(int32_t s1, int32_t s2) noexcept
{
    const double m = std::sqrt(double(s1) * s1 + double(s2) * s2) * 0.7071067811865475 + 0.5;
    return static_cast<uint8_t>(std::min(255.0, std::floor(m)));
}

uint8_t polarization_dolp8(int32_t s0, uint8_t magnitude8) noexcept
{
    if (s0 <= 0)
        return 0;
    return static_cast<uint8_t>(std::min(255, 255 * magnitude8 / s0));
}

uint16_t polarization_aolp16(int32_t s1, int32_t s2) noexcept
{
    const double theta = std::atan2(static_cast<double>(s2), static_cast<double>(s1));
    if (theta >= aolp16_saturation_angle)
        return 65535;
    return static_cast<uint16_t>(std::floor(theta * 32768.0 / std::numbers::pi + 32768.0 + 0.5));
}

uint16_t polarization_dolp16(int32_t s0, int32_t s1, int32_t s2) noexcept
{
    if (s0 <= 0)
        return 0;
    const double d = std::floor(std::sqrt(double(s1) * s1 + double(s2) * s2) * 46340.24290506039 / s0 + 0.5);
    return static_cast<uint16_t>(std::min(65535.0, d));
}

} // namespace img_pipe
