// Small helpers the generic kernels and planners share: matching a code
// against a list of codes, unaligned row and sample access, and
// little-endian 16-bit samples.
#pragma once

#include "gds_helper/fourcc.h"
#include "img_pipe/img_descriptor.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace img_pipe::pixel_access {

/// True when `fourcc` is one of the four-character `codes`.
inline bool is_any(uint32_t fourcc, std::initializer_list<const char*> codes) noexcept
{
    for (const char* c : codes)
        if (fourcc == gds_helper::make_fourcc(c[0], c[1], c[2], c[3]))
            return true;
    return false;
}

inline uint8_t* row_of(const img::img_plane& plane, int32_t y) noexcept
{
    return plane.data + static_cast<std::ptrdiff_t>(y) * plane.pitch;
}

/// Sample x of a row, read without any alignment demand.
template <typename T>
T load(const uint8_t* row, int32_t x) noexcept
{
    T v;
    std::memcpy(&v, row + static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(T)), sizeof(T));
    return v;
}

template <typename T>
void store(uint8_t* row, int32_t x, T v) noexcept
{
    std::memcpy(row + static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(sizeof(T)), &v, sizeof(T));
}

/// A little-endian 16-bit sample at p, read and written byte by byte.
inline uint16_t load16(const uint8_t* p) noexcept
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline void store16(uint8_t* p, uint16_t v) noexcept
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

} // namespace img_pipe::pixel_access
