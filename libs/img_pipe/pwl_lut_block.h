// The white-balance and level tables of the PWL-to-8-bit decode: one table
// of 4096 bytes per Bayer colour that folds the decode, the colour's gain
// and the exposure level into one read per sample.
#pragma once

#include "img_pipe/pwl_decode.h"

#include <cstdint>

namespace img_pipe {

struct pwl_lut_block {
    uint8_t enabled = 1;
    float gains[4] = {-1.0f, 1.0f, 1.0f, 1.0f}; ///< red, green, blue, second green; -1 = never built
    float level_db = 0.0f;
    uint8_t tables[4][pwl_code_count] = {}; ///< same colour order as gains

    /// Brings the tables up to date for the key (level in dB, enabled,
    /// gains). Gains are clamped to [0, 4] (not a number counts as 0) when
    /// enabled, else all 1.0; an unchanged key rebuilds nothing.
    void update(float level, bool enable, const float (&wb_gains)[4]) noexcept;
};

} // namespace img_pipe
