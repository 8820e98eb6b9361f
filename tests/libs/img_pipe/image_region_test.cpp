// Region mapping into image coordinates and in-place region views.
#include "img_pipe/image_region.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using gds_helper::make_fourcc;
using img_pipe::roi_point;
using img_pipe::roi_rect;

// Corners a and b are given before mapping; origin is subtracted and divisors applied per axis,
// then the result is clipped to image. A default roi_rect as the expected value stands for "no
// region".
struct map_case {
    const char* name;
    roi_point a, b, origin, divisors, image;
    roi_rect expected;
};

class map_roi : public testing::TestWithParam<map_case> {};

TEST_P(map_roi, maps_and_clips)
{
    const map_case& c = GetParam();
    EXPECT_EQ(img_pipe::map_roi_to_image(c.a, c.b, c.origin, c.divisors, c.image), c.expected);
}

// Subtracting int_max from int_min gives -4294967295, which needs more than 32 bits; the extreme
// case below depends on that.
constexpr int32_t int_min = std::numeric_limits<int32_t>::min();
constexpr int32_t int_max = std::numeric_limits<int32_t>::max();

// In origin_and_divisors, x runs from (20 - 10) / 2 = 5 to (60 - 10) / 2 = 25. Zero divisors act
// as 1. With a divisor of -1 the extreme case maps x to 4294967295 and 0, so the corners have to
// be put in order after the division to give 0 to 100. In the last case x becomes -10 and -40,
// left of the image, so no region remains.
INSTANTIATE_TEST_SUITE_P(
    regions, map_roi,
    testing::Values(map_case{"zero_corners", {0, 0}, {0, 0}, {0, 0}, {1, 1}, {100, 30}, {}},
                    map_case{"corners_in_any_order", {10, 20}, {5, 40}, {0, 0}, {0, 0}, {100, 30}, {5, 20, 10, 30}},
                    map_case{"whole_image_is_no_region", {-5, -5}, {200, 200}, {0, 0}, {1, 1}, {100, 30}, {}},
                    map_case{"before_the_image", {-50, -50}, {-10, 5}, {0, 0}, {1, 1}, {100, 30}, {}},
                    map_case{"empty_after_clip", {100, 5}, {150, 10}, {0, 0}, {1, 1}, {100, 30}, {}},
                    map_case{"origin_and_divisors", {20, 10}, {60, 30}, {10, 10}, {2, 2}, {100, 30}, {5, 0, 25, 10}},
                    map_case{"extreme_values_do_not_overflow", {int_min, int_min}, {int_max, 10}, {int_max, 0},
                             {-1, 1}, {100, 30}, {0, 0, 100, 10}},
                    map_case{"negative_divisor_keeps_order", {10, 0}, {40, 10}, {0, 0}, {-1, 1}, {100, 30}, {}}),
    [](const testing::TestParamInfo<map_case>& param_info) { return std::string(param_info.param.name); });

TEST(make_roi_descriptor, views_the_region_in_place)
{
    uint8_t data[128 * 50]{};
    img::img_descriptor image;
    image.fourcc = make_fourcc("Y800");
    image.width = 100;
    image.height = 50;
    image.size = sizeof data;
    // Set to a nonzero value so that the check for 0 below proves the view clears it instead of
    // inheriting it.
    image.stripe_flags = 3;
    image.planes[0] = {data, 128};

    // Right and bottom are exclusive, so 10 to 30 is 20 pixels. The view keeps the 128-byte pitch
    // of its parent, but its size counts only visible bytes: 20 * 20 = 400.
    const img::img_descriptor view = img_pipe::make_roi_descriptor(image, {10, 5, 30, 25});
    EXPECT_EQ(view.width, 20);
    EXPECT_EQ(view.height, 20);
    EXPECT_EQ(view.planes[0].data, data + 10 + 5 * 128);
    EXPECT_EQ(view.planes[0].pitch, 128);
    EXPECT_EQ(view.size, 400);
    EXPECT_EQ(view.stripe_flags, 0u);

    // Reversed corners and a region past the edge are ordered and clipped.
    const img::img_descriptor clipped = img_pipe::make_roi_descriptor(image, {120, 60, 90, 40});
    EXPECT_EQ(clipped.width, 10);
    EXPECT_EQ(clipped.height, 10);
    EXPECT_EQ(clipped.planes[0].data, data + 90 + 40 * 128);
}

TEST(make_roi_descriptor, multi_byte_pixels_offset_by_whole_pixels)
{
    uint8_t data[4 * 12]{};
    img::img_descriptor image = img::make_img_descriptor(make_fourcc("BGR3"), 4, 4, sizeof data, data);
    // Column 1 is 3 bytes in and row 2 is 2 * 12 bytes down. Two rows of two 3-byte pixels give a
    // size of 12.
    const img::img_descriptor view = img_pipe::make_roi_descriptor(image, {1, 2, 3, 4});
    EXPECT_EQ(view.planes[0].data, data + 3 + 2 * 12);
    EXPECT_EQ(view.size, 2 * 6);
}

TEST(make_roi_descriptor, whole_image_when_the_region_cannot_be_viewed)
{
    uint8_t data[64]{};
    const img::img_descriptor y800 = img::make_img_descriptor(make_fourcc("Y800"), 8, 8, 64, data);
    const img::img_descriptor i420 = img::make_img_descriptor(make_fourcc("I420"), 8, 4, 48, data);
    // Keeps the valid Y800 geometry and pointer, so the format alone is what rules out a view.
    img::img_descriptor unknown = y800;
    unknown.fourcc = make_fourcc("ZZZZ");
    // A rejected region yields the full image, not an empty view or an error. The cases cover a
    // right edge of -1, a top of 9 in an 8-row image and a zero width from x 2 to 2. Images are
    // held by reference, so the descriptors above must outlive this array.
    const struct {
        const char* name;
        const img::img_descriptor& image;
        roi_rect rect;
    } cases[] = {{"planar", i420, {1, 1, 3, 3}},      {"outside_left", y800, {-5, 0, -1, 4}},
                 {"below", y800, {0, 9, 4, 12}},      {"empty", y800, {2, 2, 2, 5}},
                 {"unknown_format", unknown, {1, 1, 3, 3}}};
    for (const auto& c : cases) {
        const img::img_descriptor view = img_pipe::make_roi_descriptor(c.image, c.rect);
        EXPECT_EQ(view.width, c.image.width) << c.name;
        EXPECT_EQ(view.height, c.image.height) << c.name;
        EXPECT_EQ(view.planes[0].data, c.image.planes[0].data) << c.name;
    }
}

} // namespace
