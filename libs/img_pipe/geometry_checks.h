// Size checks the kernels' admission tests share, in 64-bit arithmetic:
// widths and pitches come from image descriptors, and a wrapped product must
// not pass a check.
#pragma once

#include <cstdint>

namespace img_pipe::geometry_checks {

inline bool positive(int32_t w, int32_t h) noexcept
{
    return w >= 1 && h >= 1;
}

inline bool even_positive(int32_t w, int32_t h) noexcept
{
    return w >= 1 && h >= 1 && w % 2 == 0 && h % 2 == 0;
}

/// Whether `rows` rows of `row_bytes`, `dst_pitch` apart, fit in `dst_size` bytes.
inline bool covers(int64_t dst_size, int64_t row_bytes, int64_t dst_pitch, int64_t rows) noexcept
{
    return dst_pitch >= row_bytes && dst_size >= row_bytes + dst_pitch * (rows - 1);
}

} // namespace img_pipe::geometry_checks
