// The memory layout behind every FOURCC the producer and the image pipeline
// handle: bits per pixel, format class, pixel grouping and the planes of
// planar formats. One constant table, read from any thread.
#pragma once

#include <cstdint>

namespace img {

/// One plane of a planar format. Single-plane formats carry {0, 0, 1, 1} in
/// every entry; so do the entries beyond a planar format's plane count.
struct plane_layout {
    uint32_t fourcc = 0; ///< the plane's own format; 0 = the image's
    int32_t bits = 0;    ///< bits per sample of the plane
    int32_t hdiv = 1;    ///< horizontal subsampling divisor
    int32_t vdiv = 1;    ///< vertical subsampling divisor
};

struct fourcc_format_info {
    int32_t bits_per_pixel = -1; ///< whole pixel; 0 for "MJPG", -1 for an unknown code
    uint8_t is_mono = 0;         ///< single-channel mono and raw formats
    uint8_t is_yuv = 0;
    uint8_t is_float = 0;
    uint8_t is_hsv = 0;
    uint8_t is_polarization = 0;
    uint8_t is_pwl = 0;
    int32_t group_width = 1;  ///< pixels a packed group or a chroma/polarization cell spans
    int32_t group_height = 1;
    int32_t plane_count = 1;
    plane_layout planes[4]{};
};

/// Layout of a FOURCC; never fails (an unknown code has bits_per_pixel -1 and
/// one plane).
fourcc_format_info get_fourcc_format_info(uint32_t fourcc) noexcept;

} // namespace img
