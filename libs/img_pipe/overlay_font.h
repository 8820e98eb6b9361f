// The 8x8 font of the text overlay: 256 glyphs, one byte per row from the
// top, bit 7 the leftmost pixel. Codes 0, 32 and 255 are blank.
#pragma once

#include <array>
#include <cstdint>

namespace img_pipe {

const std::array<uint8_t, 256 * 8>& overlay_font() noexcept;

} // namespace img_pipe
