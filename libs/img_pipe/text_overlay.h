// Short texts drawn straight into image buffers of almost any pixel format:
// the producer's per-frame profile lines and the pipeline's warnings. Each
// character is an 8x8 glyph scaled by s inside a box with a one-pixel
// margin; colours are 0xAABBGGRR and a colour with alpha 0 is not drawn.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

struct text_position {
    int32_t x = 0; ///< -1 centres the box horizontally
    int32_t y = 0; ///< -1 centres it vertically
};

/// Low 32 bits: text colour; high 32 bits: box colour.
constexpr uint64_t colour_pair(uint32_t text, uint32_t box) noexcept
{
    return uint64_t{box} << 32 | text;
}

/// Draws n bytes of text at scale s in place. Nothing is drawn for n 0, s
/// below 1, a position below -1 or at or past the image's edge, a format it
/// cannot write, or a descriptor that does not fit its buffer.
void draw_text(const img::img_descriptor& image, text_position pos, int32_t s, uint64_t n, const char* text,
               uint64_t colours) noexcept;

} // namespace img_pipe
