// Region mapping and in-place region views.
#include "img_pipe/image_region.h"

#include "img_pipe/fourcc_format_info.h"

#include <algorithm>

namespace img_pipe {

// Converts regions into image coordinates and builds descriptors that view a region in place.
// map_roi_to_image shifts, scales, orders and clips two corners into a rectangle, and
// make_roi_descriptor turns a rectangle into an offset data pointer with a smaller width and
// height. The two agree on the all-zero rectangle: the first returns it for no region, and the
// second answers it with the whole image. Neither reads or writes pixels.
roi_rect map_roi_to_image(roi_point a, roi_point b, roi_point origin, roi_point divisors, roi_point image_size) noexcept
{
    // Tested on the raw corners, because subtracting a non-zero origin would turn an unset region
    // into a real one.
    if (a.x == 0 && a.y == 0 && b.x == 0 && b.y == 0)
        return {};
    // 64 bits: the corners come from feature values, and subtracting the
    // origin or dividing by -1 must not overflow.
    const int64_t div_x = divisors.x != 0 ? divisors.x : 1;
    const int64_t div_y = divisors.y != 0 ? divisors.y : 1;
    // Corners 100 and 740 with origin 100 and divisor 2 become 0 and 320. Division truncates
    // toward zero, so -1 / 2 gives 0.
    const int64_t ax = (int64_t{a.x} - origin.x) / div_x;
    const int64_t bx = (int64_t{b.x} - origin.x) / div_x;
    const int64_t ay = (int64_t{a.y} - origin.y) / div_y;
    const int64_t by = (int64_t{b.y} - origin.y) / div_y;
    // Ordered after the division, so that a negative divisor (a mirrored
    // source) cannot turn the rectangle inside out.
    const int64_t x0 = std::min(ax, bx);
    const int64_t x1 = std::max(ax, bx);
    const int64_t y0 = std::min(ay, by);
    const int64_t y1 = std::max(ay, by);
    if (x1 < 0 || y1 < 0)
        return {};
    const int64_t width = image_size.x;
    const int64_t height = image_size.y;
    // The left edge may reach the width itself. For a region from 700 to 800 in an image 640 wide,
    // left and right both become 640, and the equality test below reports it as empty.
    const int64_t left = std::clamp<int64_t>(x0, 0, std::max<int64_t>(width, 0));
    const int64_t top = std::clamp<int64_t>(y0, 0, std::max<int64_t>(height, 0));
    const int64_t right = std::min(x1, width);
    const int64_t bottom = std::min(y1, height);
    if (left == right || top == bottom)
        return {};
    // A region covering the whole image is reported as no region, so callers have one form for
    // that case.
    if (left == 0 && top == 0 && right == width && bottom == height)
        return {};
    return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
            static_cast<int32_t>(bottom)};
}

img::img_descriptor make_roi_descriptor(const img::img_descriptor& img, const roi_rect& r) noexcept
{
    const img::fourcc_format_info info = img::get_fourcc_format_info(img.fourcc);
    if (info.plane_count > 1 || info.bits_per_pixel <= 0 || img.planes[0].data == nullptr)
        return img;
    const int32_t xmin = std::min(r.left, r.right);
    const int32_t xmax = std::max(r.left, r.right);
    const int32_t ymin = std::min(r.top, r.bottom);
    const int32_t ymax = std::max(r.top, r.bottom);
    // A region that only touches an edge passes this test; the comparison after clipping catches
    // it.
    if (xmax < 0 || ymax < 0 || img.height < ymin || img.width < xmin)
        return img;
    const int32_t x0 = std::max(xmin, 0);
    const int32_t y0 = std::max(ymin, 0);
    const int32_t x1 = std::min(xmax, img.width);
    const int32_t y1 = std::min(ymax, img.height);
    if (x0 == x1 || y0 == y1)
        return img;
    // The view's stripe_flags stay 0, so it does not claim that the rows above or below it may be
    // read.
    img::img_descriptor view;
    view.fourcc = img.fourcc;
    view.width = x1 - x0;
    view.height = y1 - y0;
    // At 16 bits per pixel with a pitch of 1280, x0 = 10 and y0 = 2 give 20 + 2560 = 2580 bytes.
    const int64_t offset = int64_t{x0} * info.bits_per_pixel / 8 + int64_t{img.planes[0].pitch} * y0;
    view.planes[0] = {img.planes[0].data + offset, img.planes[0].pitch};
    // Counts pixel bytes only. The gaps the shared pitch leaves between rows are not included.
    view.size = static_cast<int32_t>(int64_t{view.height} * (int64_t{view.width} * info.bits_per_pixel / 8));
    return view;
}

} // namespace img_pipe
