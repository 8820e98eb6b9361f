// Denoise coefficients from the level by the linear rule (steeper above level
// 20), sharpen coefficients from the per-level table.
#include "img_pipe/sharpness_coefficients.h"

#include <algorithm>
#include <cmath>

namespace img_pipe {
namespace {

struct sharpen_row {
    uint32_t s;
    uint32_t k;
};

// S - 25*K stays close to 4096, so the mask roughly keeps the mean level.
constexpr sharpen_row sharpen_table[14] = {
    {5125, 41},   {5400, 54},   {5810, 70},   {6248, 88},   {6758, 109},  {7504, 134},  {8200, 164},
    {9000, 200},  {10290, 245}, {11552, 304}, {13752, 382}, {16236, 492}, {20336, 656}, {26912, 928},
};

sharpen_row sharpen_for_level(int32_t level) noexcept
{
    if (level < 1 || level > 14)
        return {0, 0};
    return sharpen_table[level - 1];
}

float clamped_denoise_level(int32_t level) noexcept
{
    return static_cast<float>(std::clamp(level, 0, 25));
}

} // namespace

sharpness_float sharpness_coefficients_float(int32_t denoise_level, int32_t sharpness_level) noexcept
{
    sharpness_float out;
    const float d = clamped_denoise_level(denoise_level);
    const float c = d * 0.1f - 2.0f;
    if (d >= 20.0f) {
        out.denoise.a = d * 0.1f - 1.0f;
        out.denoise.b = -0.5f * c + (c * 0.125f - 0.25f);
    } else {
        out.denoise.a = std::fma(0.5f, c, 1.0f);
        out.denoise.b = -0.25f * c + (c * 0.125f - 0.25f);
    }
    const sharpen_row row = sharpen_for_level(sharpness_level);
    // Exact: every table entry is an integer below 2^24 and 4096 a power of two.
    out.sharpen.s = static_cast<float>(row.s) / 4096.0f;
    out.sharpen.k = static_cast<float>(row.k) / 4096.0f;
    return out;
}

sharpness_fixed sharpness_coefficients_fixed(int32_t denoise_level, int32_t sharpness_level) noexcept
{
    sharpness_fixed out;
    const float d = clamped_denoise_level(denoise_level);
    const int32_t t = static_cast<int32_t>(std::fma(d, 0.1f, -2.0f) * 64.0f);
    int32_t b = 0;
    if (t < 0) {
        out.denoise.a = t / 2 + 64;
        b = -(t / 4);
    } else {
        out.denoise.a = t + 64;
        b = -(t / 2);
    }
    out.denoise.b = (b + t / 8 - 16) * 4;
    const sharpen_row row = sharpen_for_level(sharpness_level);
    out.sharpen.s = row.s;
    out.sharpen.k = row.k;
    return out;
}

} // namespace img_pipe
