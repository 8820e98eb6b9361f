// Where the streaming stores of a destination row begin. Streaming stores
// bypass the cache only at full speed when every store of a cache line is
// one of them: a line shared with ordinary stores (of the row's unaligned
// start or end, or of the neighbouring row) is read back and merged. A row
// therefore writes its pixels up to the first cache-line boundary with
// ordinary stores (its head), then whole aligned blocks with streaming
// stores, then the pixels after the last whole block with ordinary stores.
// Included only by kernel files compiled for a vector instruction set; the
// helper has internal linkage so each such file keeps its own copy.
#pragma once

#include <cstdint>

namespace img_pipe {
namespace {

constexpr uintptr_t streaming_line_bytes = 64;

/// Pixels of `pixel_bytes` each from `row` to the first cache-line boundary
/// (0 when the row starts on one), or -1 when no pixel boundary falls on a
/// cache-line boundary (a 4-byte-pixel row at an odd address).
inline int32_t pixels_to_cache_line(const uint8_t* row, int32_t pixel_bytes) noexcept
{
    const auto address = reinterpret_cast<uintptr_t>(row);
    for (uintptr_t n = 0; n < streaming_line_bytes; ++n)
        if ((address + n * static_cast<uintptr_t>(pixel_bytes)) % streaming_line_bytes == 0)
            return static_cast<int32_t>(n);
    return -1;
}

/// The walk of a row of `width` pixels (width > BlockPixels) in blocks of
/// BlockPixels pixels whose pixel `head` (0 .. 15) starts a cache line:
/// `first(count)` for the block at 0, to be streamed whole when count is 0,
/// else to write only its pixels 0 .. count-1 with ordinary stores;
/// `inner(x0)` for each block from `head` on that ends before the last
/// pixel, to be streamed (x0 may be odd); `last(from)` for the block at
/// width - BlockPixels, to write its pixels from `from` on (those after the
/// last inner block) with ordinary stores.
template <int32_t BlockPixels, class First, class Inner, class Last>
inline void walk_streamed_row(int32_t width, int32_t head, const First& first, const Inner& inner, const Last& last)
{
    first(head);
    int32_t x0 = head == 0 ? BlockPixels : head;
    for (; x0 <= width - BlockPixels - 1; x0 += BlockPixels)
        inner(x0);
    last(x0 - (width - BlockPixels));
}

} // namespace
} // namespace img_pipe
