// The record through which every kernel set (generic, SSE, AVX2) offers its
// operations, lookups and kernel tables in a fixed slot order, and the table
// row type. Kernel sets are constant; transform states keep copies of them.
#pragma once

#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace img_pipe {

using transform_params = img_filter::transform::transform_params;

/// A table or lookup kernel: converts src into dst, both by value (a stripe
/// is just a modified copy).
using table_kernel = void (*)(img::img_descriptor dst, img::img_descriptor src);
/// Slots 1 and 2 and the parameterised lookups.
using matrix_op = void (*)(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params& p);
/// Slot 3.
using two_image_op = void (*)(const img::img_descriptor& dst, const img::img_descriptor& src, const op_params* p);
/// Slots 4 to 9: in-place operations on one image.
using image_op = void (*)(img::img_descriptor& img, const op_params* p);
/// Slots 10 and 12.
using params_op = void (*)(const img::img_descriptor& dst, const img::img_descriptor& src, const transform_params* p);
/// Slot 11.
using adi_rgb_op = void (*)(img::img_descriptor dst, img::img_descriptor a, img::img_descriptor b,
                            img::img_descriptor c);

/// One row of a kernel table: the kernel converts src_fourcc into dst_fourcc
/// for images at least min_width x min_height whose sizes are multiples of
/// the two multiples.
template <typename Kernel>
struct basic_kernel_entry {
    uint32_t dst_fourcc = 0;
    uint32_t src_fourcc = 0;
    int32_t min_width = 1;
    int32_t min_height = 1;
    int32_t width_multiple = 1;
    int32_t height_multiple = 1;
    Kernel kernel = nullptr;

    bool matches(const image_key& dst, const image_key& src) const noexcept
    {
        return kernel != nullptr && dst.fourcc == dst_fourcc && src.fourcc == src_fourcc && dst.width >= min_width &&
               dst.height >= min_height && width_multiple > 0 && height_multiple > 0 &&
               dst.width % width_multiple == 0 && dst.height % height_multiple == 0;
    }
};
using kernel_entry = basic_kernel_entry<table_kernel>;

/// First row of rows that matches, or null. The sizes are dst's: tables are
/// consulted only for images of equal size.
template <typename Kernel>
Kernel find_row(std::span<const basic_kernel_entry<Kernel>> rows, const image_key& dst, const image_key& src) noexcept
{
    for (const auto& row : rows)
        if (row.matches(dst, src))
            return row.kernel;
    return nullptr;
}

using kernel_table_getter = std::span<const kernel_entry> (*)();
using kernel_lookup = table_kernel (*)(const image_key* dst, const image_key* src);
using param_lookup = matrix_op (*)(const image_key* dst, const image_key* src);

struct kernel_set {
    uint64_t required_mask = 0;
    matrix_op (*get_matrix_op)(image_key dst, image_key src) = nullptr;                 // slot 1
    matrix_op (*get_edge_op)(image_key dst, image_key src) = nullptr;                   // slot 2
    two_image_op (*get_sharpness_denoise_op)(image_key dst, image_key src) = nullptr;   // slot 3
    image_op (*get_tonemap_op)(image_key img) = nullptr;                                // slot 4
    image_op (*get_whitebalance_op)(image_key img) = nullptr;                           // slot 5
    image_op (*get_brightness_contrast_op)(image_key img) = nullptr;                    // slot 6
    image_op (*get_saturation_hue_op)(image_key img) = nullptr;                         // slot 7
    image_op pixelfix_op = nullptr;                                                     // slot 8
    image_op smooth_2x2_y8_op = nullptr;                                                // slot 9
    params_op (*get_pol_visualization_op)(image_key dst, image_key src) = nullptr;      // slot 10
    adi_rgb_op (*get_pol_adi_rgb_op)(image_key dst) = nullptr;                         // slot 11
    params_op (*get_pwl_to_8bit_op)(image_key dst, image_key src) = nullptr;            // slot 12
    const kernel_lookup* lookups = nullptr;
    std::size_t lookup_count = 0;
    const param_lookup* param_lookups = nullptr;
    std::size_t param_lookup_count = 0;
    const kernel_table_getter* tables = nullptr;
    std::size_t table_count = 0;
};

/// The portable set: required mask 1, runs on any x86-64 processor.
kernel_set generic_kernel_set();
/// The SSSE3/SSE4.1 set (required mask 4).
kernel_set sse_kernel_set();
/// The AVX2 set (required mask 0x20).
kernel_set avx2_kernel_set();

} // namespace img_pipe
