// The one-pass Bayer demosaic with the colour adjustment folded in, for the
// SSE and AVX2 kernel sets (slot 1): every output sample is six weighted
// 5x5-neighbourhood sums plus an offset in the fixed-point arithmetic the
// portable kernel uses too (matrix_demosaic_fixed_point.h), so every set
// gives the same bytes. Each set's kernels live in a file compiled
// for that instruction set and are reached only through the set's getter.
#pragma once

#include "img_pipe/kernel_set.h"

#include <span>

namespace img_pipe {

using matrix_entry = basic_kernel_entry<matrix_op>;

namespace kernels_sse {

/// 16-bit Bayer into "YUGp", "RGB6" or "Y16 ".
void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p);
/// 8-bit Bayer into "YU8p", "BGR4" or "BGR3".
void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p);
/// 8-bit Bayer into "I420"; the chroma of each 2x2 block is the rounded
/// mean of its four values.
void matrix_i420_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src,
                             const transform_params& p);
/// The first row of the 16-bit, 8-bit and I420 tables that admits the pair.
matrix_op get_matrix_kernel(image_key dst, image_key src) noexcept;
std::span<const matrix_entry> matrix_table() noexcept;

} // namespace kernels_sse

namespace kernels_avx2 {

void matrix_from_bayer16(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p);
void matrix_from_bayer8(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p);
matrix_op get_matrix_kernel(image_key dst, image_key src) noexcept;
std::span<const matrix_entry> matrix_table() noexcept;

} // namespace kernels_avx2

} // namespace img_pipe
