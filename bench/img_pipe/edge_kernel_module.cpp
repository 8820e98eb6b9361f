// The SSE and AVX2 edge-directed demosaic behind one C entry, built as a
// loadable module so that img_pipe_edge_builds_bench can load the module
// of two builds (of two commits) into one process and alternate them call
// by call. Only plain C types cross the entry, so modules of commits whose
// descriptor or parameter records differ still load side by side.
#include "img_pipe/by_edge_demosaic.h"
#include "img_pipe/transform_params.h"

#include "gds_helper/fourcc.h"

#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) void orv_edge_demosaic(int avx2, int bytes_per_pixel, int matrix,
                                                                         int smooth, uint8_t* dst, uint8_t* src,
                                                                         int32_t width, int32_t height)
{
    using gds_helper::make_fourcc;
    const img::img_descriptor s = img::make_img_descriptor(make_fourcc("RGGB"), width, height, width * height, src);
    const img::img_descriptor d = img::make_img_descriptor(make_fourcc(bytes_per_pixel == 4 ? "BGR4" : "BGR3"), width,
                                                           height, width * height * bytes_per_pixel, dst);
    img_pipe::transform_params params;
    params.green_smoothing = smooth != 0 ? 1 : 0;
    params.color_matrix_enable = matrix != 0 ? 1 : 0;
    const float m[9] = {1.40625f, -0.203125f, -0.203125f, -0.203125f, 1.40625f, -0.203125f, -0.203125f, -0.203125f,
                        1.40625f};
    std::memcpy(params.color_matrix, m, sizeof m);
    if (avx2 != 0)
        (bytes_per_pixel == 4 ? img_pipe::kernels_avx2::by_edge_bgr4_from_bayer8
                              : img_pipe::kernels_avx2::by_edge_bgr3_from_bayer8)(d, s, params);
    else
        (bytes_per_pixel == 4 ? img_pipe::kernels_sse::by_edge_bgr4_from_bayer8
                              : img_pipe::kernels_sse::by_edge_bgr3_from_bayer8)(d, s, params);
}
