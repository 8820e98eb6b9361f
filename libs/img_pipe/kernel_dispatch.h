// How plan steps reach the kernels: the search over the state's kernel-set
// list (best set first, first kernel that accepts the images wins) and the
// dispatch steps that wrap each operation slot with its parameter record,
// its profiler scope and, where allowed, striped execution on the pool.
#pragma once

#include "img_pipe/kernel_set.h"
#include "img_pipe/transform_state.h"

#include <cstdint>
#include <vector>

namespace img_pipe {

/// Key of an image with its size by the image size rule.
image_key rule_key(const img::img_descriptor& img) noexcept;

/// First non-null answer of the slot's getter over the sets, in order.
template <typename Getter, typename... Keys>
auto find_set_op(Getter kernel_set::*slot, const std::vector<kernel_set>& sets, const Keys&... keys)
    -> decltype((sets.front().*slot)(keys...))
{
    for (const kernel_set& set : sets) {
        const Getter getter = set.*slot;
        if (getter == nullptr)
            continue;
        if (auto op = getter(keys...))
            return op;
    }
    return nullptr;
}

/// The table kernel or lookup kernel the sets offer for the pair, or null:
/// per set its tables (only for images of equal size), then its lookups.
table_kernel find_table_kernel(const std::vector<kernel_set>& sets, const image_key& dst, const image_key& src);

namespace functions {

/// Converts src into dst with the first table or lookup kernel; false (and
/// dst untouched) when no set has one.
bool transform_image(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src);
/// The same through the parameterised lookups only.
bool transform_image(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                     const transform_params& params);

void transform_by_matrix_to_dst(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src, const transform_params& params);
void transform_by_matrix_to_dst(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& src);
void transform_by_edge_to_dst(transform_state& state, const img::img_descriptor& dst, const img::img_descriptor& src,
                              const transform_params& params);
void transform_sharpness_denoise(transform_state& state, const img::img_descriptor& dst,
                                 const img::img_descriptor& src, int32_t sharpness, int32_t denoise);
void apply_tonemapping_op(transform_state& state, img::img_descriptor& img, const tonemap_factors* factors,
                          void* scratch, uint64_t scratch_size);

struct whitebalance_settings {
    uint8_t wb_enable = 0;
    float wb_gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};
void apply_whitebalance(transform_state& state, img::img_descriptor& img, const whitebalance_settings& wb);
/// Only for Bayer formats (8-bit, 16-bit, float); others stay unchanged.
void apply_bayer_whitebalance(transform_state& state, img::img_descriptor& img, const whitebalance_settings& wb);
void apply_brightness_contrast_params(transform_state& state, img::img_descriptor& img, float brightness,
                                      float contrast);
void apply_saturation_hue_params(transform_state& state, img::img_descriptor& img, float saturation, float hue);
void apply_k7m2_pixelfix(transform_state& state, img::img_descriptor& img, void* scratch, uint64_t scratch_size);
void apply_2x2_smooth_y8(transform_state& state, img::img_descriptor& img);
void transform_pol_fmt_to_visualization(transform_state& state, const img::img_descriptor& dst,
                                        const img::img_descriptor& src, int32_t mode);
void transform_pol_accu_adi_rgb(transform_state& state, const img::img_descriptor& dst,
                                const img::img_descriptor& a, const img::img_descriptor& b,
                                const img::img_descriptor& c);
void transform_pwl_fccfloat_to_fcc8(transform_state& state, const img::img_descriptor& dst,
                                    const img::img_descriptor& src, const float& level);

/// Maps the luminance samples through the gamma tables.
void apply_lut(transform_state& state, const img::img_descriptor& img, const lut_context& tables);

} // namespace functions
} // namespace img_pipe
