// Where the streaming stores of a destination row begin. Streaming stores
// bypass the cache only at full speed when every store of a cache line is
// one of them: a line shared with ordinary stores (of the row's unaligned
// start or end, or of the neighbouring row) is read back and merged. A row
// therefore writes its pixels up to the first cache-line boundary with
// ordinary stores (its head), then whole aligned blocks with streaming
// stores, then the pixels after the last whole block with ordinary stores.
// Included by kernel files compiled for a vector instruction set (and by
// tests); the helpers have internal linkage so each such file keeps its own
// copy.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

constexpr uintptr_t streaming_line_bytes = 64;

/// How far ahead of a row's stores their memory page is asked for.
constexpr uintptr_t page_ahead_bytes = 16384;

/// Asks for the page `page_ahead_bytes` past `at` (its first line), so that
/// the page's address translation is made while the stores before it run:
/// streaming stores into a page whose translation is not cached stop at its
/// first store until the page tables are walked (each 4 KiB of a 16 KiB row
/// of a large frame; a walk is slow under a hypervisor), and the hardware
/// prefetchers do not cross pages. One line a page is read for it. The
/// address may lie past the image: a prefetch never faults.
inline __attribute__((always_inline)) void prefetch_page_ahead(const uint8_t* at) noexcept
{
    constexpr uintptr_t page = 4096;
    __builtin_prefetch(
        reinterpret_cast<const void*>((reinterpret_cast<uintptr_t>(at) + page_ahead_bytes) & ~(page - 1)), 0, 0);
}

/// Bytes from `p` to the first cache-line boundary (0 on one).
inline int32_t bytes_to_cache_line(const uint8_t* p) noexcept
{
    return static_cast<int32_t>((streaming_line_bytes - reinterpret_cast<uintptr_t>(p) % streaming_line_bytes) %
                                streaming_line_bytes);
}

/// Pixels of `pixel_bytes` each from `row` to the first pixel that starts a
/// cache line (0 when the row starts on one), or -1 when no pixel does (a
/// 4-byte-pixel row at an odd address).
inline int32_t pixels_to_cache_line(const uint8_t* row, int32_t pixel_bytes) noexcept
{
    const int32_t bytes = bytes_to_cache_line(row);
    const auto size = static_cast<uint32_t>(pixel_bytes);
    // Once per row, without a search (up to 64 steps, a few percent of a
    // frame): a power-of-two pixel starts a line only on an address it
    // divides; an odd one every 64 pixels, n * size = bytes (mod 64), n the
    // bytes times size's inverse modulo 64 (Newton's steps from size, which
    // is its own inverse modulo 8).
    if (size != 0 && (size & (size - 1)) == 0 && size <= streaming_line_bytes) {
        if (reinterpret_cast<uintptr_t>(row) % size != 0)
            return -1;
        return bytes / pixel_bytes;
    }
    if (size % 2 == 1) {
        uint32_t inverse = size;
        inverse *= 2 - size * inverse;
        inverse *= 2 - size * inverse;
        return static_cast<int32_t>(static_cast<uint32_t>(bytes) * inverse % streaming_line_bytes);
    }
    for (uintptr_t n = 0; n < streaming_line_bytes; ++n)
        if ((reinterpret_cast<uintptr_t>(row) + n * size) % streaming_line_bytes == 0)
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

/// One destination row of `width` pixels (width >= BlockPixels) of
/// PixelBytes bytes each, for kernels whose pixels do not depend on their
/// column: `block(x, out, stream)` writes pixels x .. x+BlockPixels-1 to
/// `out`, with streaming stores when `stream` (`out` is then aligned to the
/// block's bytes). From the first pixel that starts a cache line the whole
/// lines are streamed; the pixels before and after them are made in a local
/// block and copied with ordinary stores. A row where no pixel starts a
/// line is written with ordinary stores, its last block moved back to end
/// at the row's end.
template <int32_t BlockPixels, int32_t PixelBytes, class Block>
inline void write_row_streaming_lines(uint8_t* row, int32_t width, const Block& block)
{
    constexpr int32_t block_bytes = BlockPixels * PixelBytes;
    constexpr auto line = static_cast<int32_t>(streaming_line_bytes);
    static_assert(line % block_bytes == 0 || block_bytes % line == 0, "blocks tile whole cache lines");
    constexpr int32_t unit_pixels = std::max(block_bytes, line) / PixelBytes;
    const int32_t head = pixels_to_cache_line(row, PixelBytes);
    if (head < 0 || head >= width) {
        for (int32_t x = 0;; x += BlockPixels) {
            const int32_t at = std::min(x, width - BlockPixels);
            block(at, row + static_cast<std::ptrdiff_t>(PixelBytes) * at, false);
            if (at + BlockPixels >= width)
                return;
        }
    }
    const auto ordinary = [&](int32_t from, int32_t to) {
        alignas(64) uint8_t local[block_bytes];
        for (int32_t x = from; x < to;) {
            const int32_t at = std::min(x, width - BlockPixels);
            block(at, local, false);
            const int32_t end = std::min(at + BlockPixels, to);
            std::memcpy(row + static_cast<std::ptrdiff_t>(PixelBytes) * x, local + PixelBytes * (x - at),
                        static_cast<std::size_t>(PixelBytes) * static_cast<std::size_t>(end - x));
            x = end;
        }
    };
    const int32_t body_end = head + (width - head) / unit_pixels * unit_pixels;
    ordinary(0, head);
    for (int32_t x = head; x < body_end; x += unit_pixels) {
        prefetch_page_ahead(row + static_cast<std::ptrdiff_t>(PixelBytes) * x);
        #pragma GCC unroll 16
        for (int32_t k = 0; k < unit_pixels; k += BlockPixels)
            block(x + k, row + static_cast<std::ptrdiff_t>(PixelBytes) * (x + k), true);
    }
    ordinary(body_end, width);
}

} // namespace
} // namespace img_pipe
