// The parameter records of the pipeline: the per-frame settings the producer
// hands to transform_pipe, the tone-mapping record it gets back, and the two
// kernel-level records steps hand to kernels. One definition for the
// generic, SSE and AVX2 kernel sets alike; kernels of every level read them
// by offset, so the layouts are fixed and checked here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace img_pipe {

struct lut_context;
struct tonemap_factors;
struct pwl_lut_block;

/// Per-frame processing settings; the member initialisers are the
/// producer's defaults.
struct transform_pipe_params {
    uint32_t cpu_level_mask = 0;  ///< limits the kernel sets; 0 = the detected mask
    uint32_t max_concurrency = 0; ///< stripes per image at most; 0 = the state's default
    uint8_t copy_if_no_plan = 1;  ///< copy when no plan exists for the format pair
    uint8_t force_color_path = 0; ///< 8-bit Bayer steps take the colour-matrix demosaic path
    uint8_t color_matrix_enable = 0;
    float color_matrix[9] = {1.40625f,   -0.203125f, -0.203125f, -0.203125f, 1.40625f,
                             -0.203125f, -0.203125f, -0.203125f, 1.40625f};
    uint8_t wb_enable = 0;
    float wb_gains[4] = {1.0f, 1.0f, 1.0f, 1.0f}; ///< red, green, blue, second green
    float saturation = 1.0f;
    float hue = 0.0f; ///< 1.0 = 180 degrees
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t sharpness = 0;
    int32_t denoise = 0;
    float gamma = 1.0f;
    uint8_t tonemap_enable = 0;
    uint8_t tonemap_auto = 1;
    float tonemap_intensity = 1.0f;
    float tonemap_global_brightness = 0.0f;
    float tonemap_internal_state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t smooth_2x2 = 0;
    /// For mono images: the in-place white-balance correction that reads the
    /// image as a Bayer pattern. For 8-bit Bayer images: the green smoothing
    /// at green sites of the edge-directed demosaic (copied into
    /// img_filter::transform::transform_params::green_smoothing).
    uint8_t green_smoothing = 0;
    uint8_t pixelfix_enable = 0;
    int32_t polarization_mode = 0;
    float pwl_level_db = 0.0f;
    /// Smooth the green samples of raw Bayer data before anything else.
    uint8_t bayer_green_smoothing = 0;
};

static_assert(offsetof(transform_pipe_params, copy_if_no_plan) == 8);
static_assert(offsetof(transform_pipe_params, color_matrix) == 12);
static_assert(offsetof(transform_pipe_params, wb_enable) == 48);
static_assert(offsetof(transform_pipe_params, wb_gains) == 52);
static_assert(offsetof(transform_pipe_params, brightness) == 76);
static_assert(offsetof(transform_pipe_params, gamma) == 92);
static_assert(offsetof(transform_pipe_params, tonemap_enable) == 96);
static_assert(offsetof(transform_pipe_params, tonemap_internal_state) == 108);
static_assert(offsetof(transform_pipe_params, smooth_2x2) == 124);
static_assert(offsetof(transform_pipe_params, polarization_mode) == 128);
static_assert(offsetof(transform_pipe_params, bayer_green_smoothing) == 136);
static_assert(sizeof(transform_pipe_params) == 140);

/// The tone-mapping values a transform used; the caller passes it zeroed and
/// copies it back into its settings when tonemap_updated is set. A
/// conversion also says whether its destination now holds the image (or,
/// for a pair without a plan, the copy it asked for): a frame whose
/// destination was not written must not reach a consumer as complete.
struct transform_result {
    uint8_t tonemap_enable = 0;
    uint8_t tonemap_auto = 0;
    float tonemap_intensity = 0.0f;
    float tonemap_global_brightness = 0.0f;
    float tonemap_internal_state[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    uint8_t tonemap_updated = 0;
    uint8_t destination_written = 0;
};

// The result repeats the tone-mapping fields of the settings at the same
// relative offsets, so one can be copied over the other field by field.
static_assert(offsetof(transform_result, tonemap_intensity) ==
              offsetof(transform_pipe_params, tonemap_intensity) - offsetof(transform_pipe_params, tonemap_enable));
static_assert(offsetof(transform_result, tonemap_internal_state) == 12);
static_assert(offsetof(transform_result, tonemap_updated) == 28);
static_assert(offsetof(transform_result, destination_written) == 29);
static_assert(sizeof(transform_result) == 32);

/// Parameters of single-image kernel operations (slots 3 to 9 of a kernel
/// set). Zero except for the neutral factors.
struct op_params {
    uint8_t wb_enable = 0;
    float wb_gains[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float saturation = 1.0f;
    float hue = 0.0f;
    float brightness = 0.0f;
    float contrast = 0.0f;
    const tonemap_factors* tonemap_params = nullptr;
    lut_context* lut = nullptr;
    void* scratch = nullptr;
    uint64_t scratch_size = 0;
    int32_t sharpness = 0;
    int32_t denoise = 0;
};

static_assert(offsetof(op_params, wb_gains) == 4);
static_assert(offsetof(op_params, saturation) == 20);
static_assert(offsetof(op_params, contrast) == 32);
static_assert(offsetof(op_params, tonemap_params) == 40);
static_assert(offsetof(op_params, lut) == 48);
static_assert(offsetof(op_params, scratch) == 56);
static_assert(offsetof(op_params, scratch_size) == 64);
static_assert(offsetof(op_params, sharpness) == 72);
static_assert(offsetof(op_params, denoise) == 76);
static_assert(sizeof(op_params) == 80);

/// True when brightness, contrast, saturation, hue, the colour matrix,
/// gamma, sharpness or denoise asks for work (white balance and tone
/// mapping do not count).
bool needs_color_processing(const transform_pipe_params& params) noexcept;

/// True when 2x2 smoothing, green smoothing, the pixel fix, tone mapping,
/// brightness, gamma or contrast asks for work (sharpness and denoise do
/// not count).
bool needs_mono_processing(const transform_pipe_params& params) noexcept;

} // namespace img_pipe

namespace img_filter::transform {

/// Parameters the two-image steps hand to kernels of slots 1, 2, 10 and 12
/// and to parameterised kernels. The default record is zero except for the
/// white-balance gains and the saturation.
struct transform_params {
    uint8_t wb_enable = 0;
    float wb_gains[4] = {1.0f, 1.0f, 1.0f, 1.0f}; ///< red, green, blue, second green
    const img_pipe::pwl_lut_block* wb_lut = nullptr; ///< PWL kernels only
    float pwl_level = 0.0f;                           ///< PWL-to-8-bit kernels only
    int32_t polarization_mode = 0;                    ///< polarization kernels only
    uint8_t green_smoothing = 0; ///< green smoothing at green sites of the edge-directed demosaic
    uint8_t color_matrix_enable = 0;
    /// The matrix demosaic's planar YUV destination ("YU8p", "YUGp") is only
    /// an intermediate on the way to an RGB output (BGR, RGB6 or Bayer): its
    /// YUV is then made for the planar-YUV-to-RGB equation to give the
    /// colours back (see colour_adjust.h). Other destinations ignore it.
    uint8_t yuv_for_rgb = 0;
    float color_matrix[9] = {};
    float contrast = 0.0f;   ///< settings' contrast / 256
    float brightness = 0.0f; ///< settings' brightness / 256
    float saturation = 1.0f;
    float hue = 0.0f;
};

static_assert(offsetof(transform_params, wb_gains) == 4);
static_assert(offsetof(transform_params, wb_lut) == 24);
static_assert(offsetof(transform_params, pwl_level) == 32);
static_assert(offsetof(transform_params, polarization_mode) == 36);
static_assert(offsetof(transform_params, green_smoothing) == 40);
static_assert(offsetof(transform_params, color_matrix_enable) == 41);
static_assert(offsetof(transform_params, yuv_for_rgb) == 42);
static_assert(offsetof(transform_params, color_matrix) == 44);
static_assert(offsetof(transform_params, contrast) == 80);
static_assert(offsetof(transform_params, hue) == 92);
static_assert(sizeof(transform_params) == 96);

} // namespace img_filter::transform
