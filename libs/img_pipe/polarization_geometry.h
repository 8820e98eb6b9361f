// Geometry checks of the portable polarization kernels (source width w,
// height h, source pitch, destination pitch and size): true when both images
// cover what the kernel reads and writes; the kernel writes nothing otherwise.
#pragma once

#include <cstdint>

namespace img_pipe {

using geometry_check_fn = bool (*)(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;

/// Four bytes a source pixel, one byte a destination pixel, same size.
bool check_geometry_x4_from_x1(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
/// Even sizes; one byte a source pixel and a destination pixel at half size.
bool check_geometry_half(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
/// Even sizes; one byte a source pixel, four a destination pixel at half size.
bool check_geometry_half_x4(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
/// Even sizes; two bytes a source pixel, eight a destination pixel at half size.
bool check_geometry_half_x8(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
/// The same test as check_geometry_half_x4.
bool check_geometry_half_x4_b(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;

} // namespace img_pipe
