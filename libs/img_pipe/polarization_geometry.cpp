// Geometry checks of the portable polarization kernels, in 64-bit arithmetic
// so that no wrapped product passes.
#include "img_pipe/polarization_geometry.h"

#include "img_pipe/geometry_checks.h"

namespace img_pipe {
namespace {

using geometry_checks::covers;
using geometry_checks::even_positive;
using geometry_checks::positive;

} // namespace

bool check_geometry_x4_from_x1(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    return positive(w, h) && src_pitch >= 4 * int64_t{w} && covers(dst_size, w, dst_pitch, h);
}

bool check_geometry_half(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    return even_positive(w, h) && src_pitch >= w && covers(dst_size, w / 2, dst_pitch, h / 2);
}

bool check_geometry_half_x4(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    return even_positive(w, h) && src_pitch >= w && covers(dst_size, 4 * int64_t{w / 2}, dst_pitch, h / 2);
}

bool check_geometry_half_x8(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    return even_positive(w, h) && src_pitch >= 2 * int64_t{w} && covers(dst_size, 8 * int64_t{w / 2}, dst_pitch, h / 2);
}

bool check_geometry_half_x4_b(int32_t w, int32_t h, int32_t src_pitch, int32_t dst_pitch, int32_t dst_size) noexcept
{
    return check_geometry_half_x4(w, h, src_pitch, dst_pitch, dst_size);
}

} // namespace img_pipe
