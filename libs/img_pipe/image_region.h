// Rectangular regions of an image: mapping a region given in other
// coordinates (a sensor region, a scaled preview) into image coordinates,
// and a descriptor that views a region in place. Pure functions.
#pragma once

#include "img_pipe/img_descriptor.h"

#include <cstdint>

namespace img_pipe {

/// Left, top, right, bottom in image pixels; right and bottom exclusive. The
/// all-zero rectangle means no region (the whole image).
struct roi_rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const roi_rect&, const roi_rect&) = default;
};

struct roi_point {
    int32_t x = 0;
    int32_t y = 0;
};

/// The rectangle spanned by corners a and b (any order), less origin,
/// divided by divisors (0 counts as 1) and clipped to the image. Gives the
/// zero rectangle when both corners are 0, when the region lies before the
/// image, is empty after clipping, or covers the whole image.
roi_rect map_roi_to_image(roi_point a, roi_point b, roi_point origin, roi_point divisors, roi_point image_size) noexcept;

/// A descriptor of the region of img, sharing its pixels and pitch. A planar
/// format, a format of unknown size and a region outside the image or empty
/// give a copy of img.
img::img_descriptor make_roi_descriptor(const img::img_descriptor& img, const roi_rect& r) noexcept;

} // namespace img_pipe
