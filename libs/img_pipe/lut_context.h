// The transform state's lookup tables, built lazily and only when the value
// they were built for changes: the tone-mapping state with its tables, and
// the gamma tables for 8-bit and 16-bit samples. One block per transform
// state, rebuilt by one thread at a time; stripes of one image read the
// tables at once while no rebuild runs.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/pwl_lut_block.h"
#include "img_pipe/tonemap.h"

#include <cstdint>

namespace img_pipe {

struct lut_context {
    tonemap_state tonemap;
    float gamma_key = -1.0f; ///< gamma the tables hold; -1 = none yet
    uint8_t gamma_lut8[256] = {};
    uint16_t gamma_lut16[65536] = {}; ///< directly after gamma_lut8
    pwl_lut_block pwl_whitebalance;   ///< tables of the PWL-to-8-bit decode

    /// Fills both gamma tables for gamma: lut8[i] = (i/255)^gamma * 255 and
    /// lut16[i] = (i/65536)^gamma * 65280, single precision, truncated and
    /// clamped; a value that is not finite or beyond 32 bits gives 0.
    static void rebuild_gamma(lut_context& lut, float gamma) noexcept;
    /// Maps plane 0 of "Y800"/"YU8p" through lut8 and of "Y16 "/"YUGp"
    /// through lut16; other formats and the chroma planes stay unchanged.
    static void apply(const img::img_descriptor& img, const lut_context& lut) noexcept;
    /// Brings the PWL tables of block up to date (see pwl_lut_block::update).
    static void set_whitebalance(pwl_lut_block& block, float level_db, bool enabled, const float (&gains)[4]) noexcept;
};

} // namespace img_pipe
