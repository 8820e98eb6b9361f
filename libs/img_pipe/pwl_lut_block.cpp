// Building the PWL white-balance and level tables.
#include "img_pipe/pwl_lut_block.h"

#include "img_pipe/lut_context.h"

#include <cmath>
#include <cstddef>

namespace img_pipe {
namespace {

// Folds decode, gain and level into four byte tables, rebuilt only when the clamped key differs
// from the stored one. Clamped gains are never negative, so the initial -1 forces the first build.
float clamp_gain(float g) noexcept
{
    // Written as a negated comparison so that a NaN also becomes 0.
    if (!(g >= 0.0f))
        return 0.0f;
    return g > 4.0f ? 4.0f : g;
}

uint8_t to_byte(float v) noexcept
{
    // Clamped in float first: a NaN or out-of-range float has no integer value.
    if (!(v >= 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<uint8_t>(v);
}

} // namespace

void pwl_lut_block::update(float level, bool enable, const float (&wb_gains)[4]) noexcept
{
    float key[4];
    for (int i = 0; i < 4; ++i)
        key[i] = enable ? clamp_gain(wb_gains[i]) : 1.0f;
    const uint8_t enable_byte = enable ? 1 : 0;
    if (level == level_db && enable_byte == enabled && key[0] == gains[0] && key[1] == gains[1] &&
        key[2] == gains[2] && key[3] == gains[3])
        return;
    // This is 10^(level / 20), so 20 dB multiplies by about 10.
    const float a = std::exp(level * 0.05f * 2.3025851f);
    const pwl_table& decode = pwl_decode_table();
    for (int t = 0; t < 4; ++t) {
        const float scale = key[t] * 255.0f * a;
        // The added 0.5 makes to_byte's truncation round to nearest: 0.3 at gain 1 and 0 dB is
        // 76.5 + 0.5, giving 77.
        for (std::size_t c = 0; c < decode.size(); ++c)
            tables[t][c] = to_byte(std::fma(decode[c], scale, 0.5f));
    }
    enabled = enable_byte;
    for (int i = 0; i < 4; ++i)
        gains[i] = key[i];
    level_db = level;
}

void lut_context::set_whitebalance(pwl_lut_block& block, float level_db, bool enabled, const float (&gains)[4]) noexcept
{
    block.update(level_db, enabled, gains);
}

} // namespace img_pipe
