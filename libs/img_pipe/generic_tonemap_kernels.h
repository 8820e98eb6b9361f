// Portable tone-map apply kernels (mono look-ups, Bayer look-ups by pixel and
// local mean) and the stripe-aware 5x5 box filters that denoise chroma.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/kernel_set.h"
#include "img_pipe/tonemap.h"

#include <cstdint>

namespace img_pipe::kernels_generic {

// The tables are taken from the cache, which is brought up to date for f.
void tonemap_apply_y8(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache) noexcept;
void tonemap_apply_y16(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache) noexcept;
/// The Bayer kernels keep one unprocessed row in scratch and do nothing when
/// scratch_size is below unpack_line_buffer_size of the image.
void tonemap_apply_bayer8(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                          void* scratch, uint64_t scratch_size) noexcept;
void tonemap_apply_bayer16(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                           void* scratch, uint64_t scratch_size) noexcept;
void tonemap_apply_bayer_float(const img::img_descriptor& img, const tonemap_factors& f, tonemap_lut_cache& cache,
                               void* scratch, uint64_t scratch_size) noexcept;

/// Slot 4: the operation for the image's FOURCC (Bayer only from 2x2), or
/// null. The operations do nothing without factors or LUT context.
image_op get_tonemap_op(image_key img);

/// 5x5 mean of one plane; rows beyond the stripe are read only where its
/// flags allow, border rows and columns are copied.
void box5x5_8(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;
void box5x5_16(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;

/// "Y800"/"RAW1" whole, or the chroma planes of "YU8p"; other formats stay.
void denoise_box_8(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;
/// "Y16 "/"RAW2" whole, or the chroma planes of "YUGp"; other formats stay.
void denoise_box_16(const img::img_descriptor& dst, const img::img_descriptor& src) noexcept;

} // namespace img_pipe::kernels_generic
