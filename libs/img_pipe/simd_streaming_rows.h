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

} // namespace
} // namespace img_pipe
