// Whether a frame's settings ask for colour or mono processing work.
#include "img_pipe/transform_params.h"

namespace img_pipe {

bool needs_color_processing(const transform_pipe_params& p) noexcept
{
    return p.brightness != 0 || p.contrast != 0 || p.saturation != 1.0f || p.hue != 0.0f ||
           p.color_matrix_enable != 0 || p.gamma != 1.0f || p.sharpness != 0 || p.denoise != 0;
}

bool needs_mono_processing(const transform_pipe_params& p) noexcept
{
    return p.smooth_2x2 != 0 || p.green_smoothing != 0 || p.pixelfix_enable != 0 || p.tonemap_enable != 0 ||
           p.brightness != 0 || p.gamma != 1.0f || p.contrast != 0;
}

} // namespace img_pipe
