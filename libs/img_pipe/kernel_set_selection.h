// Which kernel sets a CPU mask allows, best first, and the geometry checks
// the vector kernels run before they write.
#pragma once

#include "img_pipe/kernel_set.h"

#include <cstdint>
#include <vector>

namespace img_pipe {

/// The sets for a requested mask on a processor with the detected mask, in
/// search order: AVX2, SSE, generic. A set is kept only when the requested
/// mask and the processor both have its instructions; the generic set is
/// always kept, so every list ends in a set that runs everywhere.
std::vector<kernel_set> select_kernel_sets(uint32_t requested, uint32_t detected);
/// The same for this processor.
std::vector<kernel_set> select_kernel_sets(uint32_t requested);

/// required_mask of each set select_kernel_sets(requested) returns, in order.
std::vector<uint32_t> kernel_set_masks(uint32_t requested);
std::vector<uint32_t> available_kernel_set_masks();

/// Geometry checks of the polarization vector kernels (source width w,
/// height h): true when the source and destination cover what the kernel
/// writes; the kernel writes nothing otherwise.
bool check_geometry_half_x8_b(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
bool check_geometry_quad_rows(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept;
bool check_geometry_quad_rows_x2(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch,
                                 int32_t dst_size) noexcept;
bool check_geometry_planes_x8(int32_t w, int32_t h, int32_t a_pitch, int32_t q_pitch, int32_t p_pitch,
                              int32_t dst_pitch, int32_t dst_size) noexcept;
bool check_geometry_planes_x16(int32_t w, int32_t h, int32_t a_pitch, int32_t q_pitch, int32_t p_pitch,
                               int32_t dst_pitch, int32_t dst_size) noexcept;

} // namespace img_pipe
