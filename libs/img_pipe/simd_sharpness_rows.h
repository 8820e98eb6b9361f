// The row and column walk of the vector sharpen/denoise kernels, shared by
// the SSE and AVX2 files: border rows and columns copied, the rest filtered
// block by block. Included only by kernel files compiled for a vector
// instruction set; everything here has internal linkage.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

// A row is a border row when its 5x5 window would leave the image: one of
// the first two rows without readable rows above, or of the last two
// without readable rows below. Filter(out_row, rows[5], x0) computes the
// `block` samples x0 .. x0 + block - 1; blocks start at column 2 and the
// last one is moved back to end at column w - 3. Needs w >= block + 4.
template <typename Filter>
void filter_plane_rows(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h, uint32_t flags,
                       int64_t sample_bytes, int64_t block, Filter filter)
{
    const bool above = (flags & img::stripe_rows_above_readable) != 0;
    const bool below = (flags & img::stripe_rows_below_readable) != 0;
    const std::size_t row_bytes = static_cast<std::size_t>(w * sample_bytes);
    const std::size_t edge_bytes = static_cast<std::size_t>(2 * sample_bytes);
    const int64_t last = w - 2 - block;
    for (int64_t r = 0; r < h; ++r) {
        const uint8_t* s = src.data + r * src.pitch;
        uint8_t* d = dst.data + r * dst.pitch;
        if ((r < 2 && !above) || (r >= h - 2 && !below)) {
            std::memcpy(d, s, row_bytes);
            continue;
        }
        std::memcpy(d, s, edge_bytes);
        std::memcpy(d + (w - 2) * sample_bytes, s + (w - 2) * sample_bytes, edge_bytes);
        const uint8_t* rows[5];
        for (int k = 0; k < 5; ++k)
            rows[k] = s + (k - 2) * static_cast<int64_t>(src.pitch);
        for (int64_t x0 = 2;; x0 += block) {
            if (x0 > last)
                x0 = last;
            filter(d, rows, x0);
            if (x0 == last)
                break;
        }
    }
}

inline void copy_plane_rows(const img::img_plane& dst, const img::img_plane& src, int64_t w, int64_t h,
                            int64_t sample_bytes)
{
    for (int64_t r = 0; r < h; ++r)
        std::memcpy(dst.data + r * dst.pitch, src.data + r * src.pitch, static_cast<std::size_t>(w * sample_bytes));
}

// What the getters admit; a kernel called directly with anything else
// writes nothing.
inline bool sharpness_pair_usable(const img::img_descriptor& dst, const img::img_descriptor& src, uint32_t mono,
                                  uint32_t planar, int32_t min_width) noexcept
{
    if (dst.fourcc != src.fourcc || (src.fourcc != mono && src.fourcc != planar))
        return false;
    if (dst.width != src.width || dst.height != src.height || src.width < min_width || src.height < 1)
        return false;
    const int planes = src.fourcc == planar ? 3 : 1;
    for (int k = 0; k < planes; ++k)
        if (src.planes[k].data == nullptr || dst.planes[k].data == nullptr)
            return false;
    return true;
}

} // namespace
} // namespace img_pipe
