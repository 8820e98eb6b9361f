// The row walk of the vector tone-mapping kernels, shared by the SSE and
// AVX2 files: the partner row of row i is row i + 1 before it is processed,
// the last row's partner is a copy of row h - 2 taken first; each row ends
// with a block placed at its end, computed from input values read before
// the row was touched. Included only by kernel files compiled for a vector
// instruction set; everything here has internal linkage.
#pragma once

#include "gds_helper/fourcc.h"
#include "img_pipe/image_copy.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/lut_context.h"
#include "img_pipe/tonemap.h"
#include "img_pipe/transform_params.h"

#include <cstdint>
#include <cstring>

namespace img_pipe {
namespace {

// Row 0 begins with red or blue for these patterns, with green otherwise;
// the phase alternates row by row.
inline bool row0_begins_with_colour(uint32_t f) noexcept
{
    using gds_helper::make_fourcc;
    return f == make_fourcc("BG16") || f == make_fourcc("RG16") || f == make_fourcc("BGf0") ||
           f == make_fourcc("RGf0");
}

// What a kernel needs from the parameters; null when the call cannot run
// (no factors, no tables, a line buffer too small, an image too small).
struct tonemap_call {
    const tonemap_factors* factors = nullptr;
    tonemap_lut_cache* cache = nullptr;
    uint8_t* line = nullptr;
};

inline tonemap_call tonemap_call_of(const img::img_descriptor& img, const op_params* p, int64_t sample_bytes) noexcept
{
    if (p == nullptr || p->tonemap_params == nullptr || p->lut == nullptr || p->scratch == nullptr)
        return {};
    if (img.width < 16 || img.height < 2 || img.planes[0].data == nullptr)
        return {};
    const int64_t needed = unpack_line_buffer_size(img.fourcc, img.width);
    const uint64_t row_bytes = static_cast<uint64_t>(img.width * sample_bytes);
    if (needed <= 0 || p->scratch_size < static_cast<uint64_t>(needed) || p->scratch_size < row_bytes)
        return {};
    return {p->tonemap_params, &p->lut->tonemap.cache, static_cast<uint8_t*>(p->scratch)};
}

// Block(out, cur, next, partner_right, partner_here, right_on_even_lanes)
// maps the N samples at cur (next holds each one's right neighbour) in
// place of out; a sample's partner is partner_right (the partner row one
// column to the right) or partner_here (same column), the former on even
// lanes when right_on_even_lanes is set.
template <typename T, int N, typename Block>
void tonemap_rows(const img::img_descriptor& img, uint8_t* line, Block block)
{
    const int64_t w = img.width, h = img.height;
    const std::size_t row_bytes = static_cast<std::size_t>(w) * sizeof(T);
    std::memcpy(line, img.planes[0].data + (h - 2) * img.planes[0].pitch, row_bytes);
    const bool colour_first = row0_begins_with_colour(img.fourcc);
    const int64_t last = w - N;
    for (int64_t r = 0; r < h; ++r) {
        T* x = reinterpret_cast<T*>(img.planes[0].data + r * img.planes[0].pitch);
        const T* y =
            r + 1 < h ? reinterpret_cast<const T*>(img.planes[0].data + (r + 1) * img.planes[0].pitch)
                      : reinterpret_cast<const T*>(line);
        // A row beginning with colour takes its partner from the odd column
        // of each pair (the right one for even columns), a row beginning
        // with green from the even column.
        const bool row_colour_first = ((r & 1) == 0) == colour_first;
        // The final block's inputs, before anything of the row is written;
        // past the row's end a column is replaced by the one two to the left.
        T cur[N], next[N], right[N];
        std::memcpy(cur, x + last, sizeof cur);
        std::memcpy(next, x + last + 1, sizeof(T) * (N - 1));
        std::memcpy(right, y + last + 1, sizeof(T) * (N - 1));
        next[N - 1] = x[w - 2];
        right[N - 1] = y[w - 2];
        for (int64_t x0 = 0; x0 < last; x0 += N)
            block(x + x0, x + x0, x + x0 + 1, y + x0 + 1, y + x0, row_colour_first);
        block(x + last, cur, next, right, y + last, row_colour_first == ((last & 1) == 0));
    }
}

} // namespace
} // namespace img_pipe
