// FOURCC layouts, the image size rule, descriptor construction and the
// settings predicates.
#include "img_pipe/fourcc_format_info.h"
#include "fourcc_text.h"
#include "img_pipe/img_descriptor.h"
#include "img_pipe/transform_params.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using gds_helper::make_fourcc;
using img_pipe_test::fcc;

// One row of the expected format table. A flag letter left out of flags is an expectation too:
// that property must be zero.
struct layout_case {
    const char* fourcc;
    int bpp;
    int group_w;
    int group_h;
    int planes;
    const char* flags; // m mono, y yuv, f float, h hsv, p polarization, w pwl
};

class fourcc_layout : public testing::TestWithParam<layout_case> {};

// Each flag is compared with the presence of its letter, so a format that wrongly gains a property
// fails just as one that loses it.
TEST_P(fourcc_layout, matches_table)
{
    const layout_case& c = GetParam();
    const img::fourcc_format_info info = img::get_fourcc_format_info(fcc(c.fourcc));
    EXPECT_EQ(info.bits_per_pixel, c.bpp);
    EXPECT_EQ(info.group_width, c.group_w);
    EXPECT_EQ(info.group_height, c.group_h);
    EXPECT_EQ(info.plane_count, c.planes);
    const std::string flags = c.flags;
    EXPECT_EQ(info.is_mono != 0, flags.find('m') != std::string::npos);
    EXPECT_EQ(info.is_yuv != 0, flags.find('y') != std::string::npos);
    EXPECT_EQ(info.is_float != 0, flags.find('f') != std::string::npos);
    EXPECT_EQ(info.is_hsv != 0, flags.find('h') != std::string::npos);
    EXPECT_EQ(info.is_polarization != 0, flags.find('p') != std::string::npos);
    EXPECT_EQ(info.is_pwl != 0, flags.find('w') != std::string::npos);
}

// Group width is the number of pixels after which packed data returns to a byte boundary: four
// 10-bit pixels take 5 bytes, two 12-bit ones take 3. For I420, 12 bits are 8 of luma plus two
// 8-bit chroma samples shared by 4 pixels. Compressed MJPG reports 0 bits and an unknown code -1,
// so the two can be told apart.
INSTANTIATE_TEST_SUITE_P(
    formats, fourcc_layout,
    testing::Values(layout_case{"Y800", 8, 1, 1, 1, "m"}, layout_case{"RAW1", 8, 1, 1, 1, "m"},
                    layout_case{"GBRG", 8, 1, 1, 1, ""}, layout_case{"Y16 ", 16, 1, 1, 1, "m"},
                    layout_case{"RG12", 16, 1, 1, 1, ""}, layout_case{"Y10p", 10, 4, 1, 1, "m"},
                    layout_case{"Y1DP", 12, 2, 1, 1, "m"}, layout_case{"RGAP", 10, 4, 1, 1, ""},
                    layout_case{"GRDP", 12, 2, 1, 1, ""}, layout_case{"PWL1", 12, 2, 1, 1, "w"},
                    layout_case{"PWL3", 16, 1, 1, 1, "w"}, layout_case{"BGf0", 32, 1, 1, 1, "f"},
                    layout_case{"MONf", 32, 1, 1, 1, "mf"}, layout_case{"BGR3", 24, 1, 1, 1, ""},
                    layout_case{"RGB6", 64, 1, 1, 1, ""}, layout_case{"HSV4", 32, 1, 1, 1, "h"},
                    layout_case{"RAW3", 24, 1, 1, 1, "m"}, layout_case{"YUY2", 16, 2, 1, 1, "y"},
                    layout_case{"Y412", 12, 4, 1, 1, "y"}, layout_case{"I420", 12, 2, 2, 3, "y"},
                    layout_case{"SGB6", 12, 2, 2, 2, "y"}, layout_case{"YU8p", 24, 1, 1, 3, "y"},
                    layout_case{"YUfp", 96, 1, 1, 3, "yf"}, layout_case{"P216", 16, 2, 2, 1, "p"},
                    layout_case{"P2Cp", 12, 2, 2, 1, "p"}, layout_case{"ADC2", 128, 1, 1, 1, "p"},
                    layout_case{"ADp2", 16, 1, 1, 4, "p"}, layout_case{"MJPG", 0, 1, 1, 1, ""},
                    layout_case{"ZZZZ", -1, 1, 1, 1, ""}, layout_case{"\0\0\0\0", -1, 1, 1, 1, ""}));

TEST(fourcc_layout_planes, planar_formats_list_their_planes)
{
    // YV12 is expected to have the same plane layout as I420, hence the variable's name.
    const img::fourcc_format_info i420 = img::get_fourcc_format_info(fcc("YV12"));
    EXPECT_EQ(i420.planes[0].fourcc, fcc("Y800"));
    EXPECT_EQ(i420.planes[1].fourcc, fcc("RAW1"));
    EXPECT_EQ(i420.planes[1].bits, 8);
    EXPECT_EQ(i420.planes[1].hdiv, 2);
    EXPECT_EQ(i420.planes[2].vdiv, 2);
    // Slots past the last plane hold no format but divisors of 1, not 0, so dividing by them is
    // still defined.
    EXPECT_EQ(i420.planes[3].fourcc, 0u);
    EXPECT_EQ(i420.planes[3].vdiv, 1);

    const img::fourcc_format_info sgb6 = img::get_fourcc_format_info(fcc("SGB6"));
    // The second plane has 16-bit elements, one for each 2x2 group: 8 + 16 / 4 = 12 bits per
    // pixel, matching the table. Only two planes exist, so slot 2 is already neutral.
    EXPECT_EQ(sgb6.planes[1].fourcc, fcc("RAW2"));
    EXPECT_EQ(sgb6.planes[1].bits, 16);
    EXPECT_EQ(sgb6.planes[2].bits, 0);

    const img::fourcc_format_info yugp = img::get_fourcc_format_info(fcc("YUGp"));
    EXPECT_EQ(yugp.planes[0].fourcc, fcc("Y16 "));
    EXPECT_EQ(yugp.planes[2].fourcc, fcc("RAW2"));

    // Single-plane formats carry neutral plane records.
    const img::fourcc_format_info y800 = img::get_fourcc_format_info(fcc("Y800"));
    EXPECT_EQ(y800.planes[0].fourcc, 0u);
    EXPECT_EQ(y800.planes[0].bits, 0);
    EXPECT_EQ(y800.planes[0].hdiv, 1);
}

// The size is signed because the rule can also give negative results, for unknown formats and for
// overflow.
struct size_case {
    const char* fourcc;
    int32_t width;
    int32_t height;
    int32_t size;
};

class image_size : public testing::TestWithParam<size_case> {};

TEST_P(image_size, follows_the_rule)
{
    const size_case& c = GetParam();
    EXPECT_EQ(img_pipe::img_size(fcc(c.fourcc), c.width, c.height), c.size);
}

// Rounding differs by layout. Y10p truncates each row, 7.5 to 7, so two rows give 14 and not 15,
// while I420 at 3x3 truncates only the total, 13.5 to 13. An unknown format carries its -1 bit
// through: 256 * -1 / 8 = -32 per row, times 256 rows is -8192. Callers therefore cannot test for
// -1 alone.
INSTANTIATE_TEST_SUITE_P(
    rule, image_size,
    testing::Values(size_case{"I420", 256, 256, 98304}, size_case{"I420", 3, 3, 13},
                    size_case{"YV12", 256, 256, 98304}, size_case{"SGB6", 4, 2, 12},
                    size_case{"YUGp", 256, 256, 393216}, size_case{"Y16 ", 256, 256, 131072},
                    size_case{"Y800", 5, 2, 10}, size_case{"Y10p", 6, 2, 14}, // 6*10/8 = 7 per row
                    size_case{"YU8p", 3, 2, 18}, size_case{"BGR4", 2, 2, 16},
                    size_case{"ZZZZ", 256, 256, -8192}, size_case{"MJPG", 256, 256, 0},
                    // Beyond 32 bits the size is refused rather than wrapped.
                    size_case{"BGR4", 65536, 65536, -1}, size_case{"I420", 65536, 65536, -1},
                    size_case{"Y800", std::numeric_limits<int32_t>::max(), 2, -1}));

TEST(make_img_descriptor, single_plane_gets_its_row_pitch)
{
    uint8_t data[64]{};
    // The pitch follows from the format, 5 pixels * 3 bytes = 15, and three such rows make up the
    // 45 bytes passed in. Unused planes must stay null with pitch 0.
    const img::img_descriptor d = img::make_img_descriptor(fcc("BGR3"), 5, 3, 45, data);
    EXPECT_EQ(d.fourcc, fcc("BGR3"));
    EXPECT_EQ(d.size, 45);
    EXPECT_EQ(d.stripe_flags, 0u);
    EXPECT_EQ(d.planes[0].data, data);
    EXPECT_EQ(d.planes[0].pitch, 15);
    EXPECT_EQ(d.planes[1].data, nullptr);
    EXPECT_EQ(d.planes[1].pitch, 0);
}

TEST(make_img_descriptor, planar_planes_follow_each_other)
{
    uint8_t data[96]{};
    // Luma takes 8 * 8 = 64 bytes and each chroma plane 4 * 4 = 16, which places the planes at 0,
    // 64 and 80 and ends at 96.
    const img::img_descriptor i420 = img::make_img_descriptor(fcc("I420"), 8, 8, 96, data);
    EXPECT_EQ(i420.planes[0].data, data);
    EXPECT_EQ(i420.planes[0].pitch, 8);
    EXPECT_EQ(i420.planes[1].data, data + 64);
    EXPECT_EQ(i420.planes[1].pitch, 4);
    EXPECT_EQ(i420.planes[2].data, data + 80);
    EXPECT_EQ(i420.planes[2].pitch, 4);
    EXPECT_EQ(i420.planes[3].data, nullptr);

    // Samples here are 2 bytes and chroma is not subsampled, so each plane has 2 rows of 4 bytes
    // and the next starts 8 bytes on.
    const img::img_descriptor yugp = img::make_img_descriptor(fcc("YUGp"), 2, 2, 24, data);
    EXPECT_EQ(yugp.planes[1].data, data + 8);
    EXPECT_EQ(yugp.planes[2].data, data + 16);
    EXPECT_EQ(yugp.planes[2].pitch, 4);
}

TEST(image_key, holds_the_first_four_fields)
{
    uint8_t data[4]{};
    const img::img_descriptor d = img::make_img_descriptor(fcc("Y800"), 2, 2, 4, data);
    // The key leaves out plane pointers and pitches, so two buffers of the same format, dimensions
    // and size compare equal.
    EXPECT_EQ(img_pipe::key_of(d), (img_pipe::image_key{fcc("Y800"), 2, 2, 4}));
}

TEST(transform_params, defaults_are_the_producers)
{
    // A default-constructed record must ask for no work, although tonemap_auto is 1 and the color
    // matrix is not an identity: neither counts until its enable switch is set. The matrix values
    // are exact binary fractions (1.40625 is 45/32), so comparing floats for equality is sound.
    const img_pipe::transform_pipe_params pipe;
    EXPECT_EQ(pipe.copy_if_no_plan, 1);
    EXPECT_EQ(pipe.tonemap_auto, 1);
    EXPECT_EQ(pipe.tonemap_intensity, 1.0f);
    EXPECT_EQ(pipe.color_matrix[0], 1.40625f);
    EXPECT_EQ(pipe.color_matrix[1], -0.203125f);
    EXPECT_EQ(pipe.color_matrix[8], 1.40625f);
    EXPECT_EQ(pipe.wb_gains[3], 1.0f);
    EXPECT_EQ(pipe.gamma, 1.0f);
    EXPECT_FALSE(img_pipe::needs_color_processing(pipe));
    EXPECT_FALSE(img_pipe::needs_mono_processing(pipe));

    // The kernel records are zero except for the neutral factors.
    const img_filter::transform::transform_params kernel;
    EXPECT_EQ(kernel.wb_enable, 0);
    for (float gain : kernel.wb_gains)
        EXPECT_EQ(gain, 1.0f);
    EXPECT_EQ(kernel.wb_lut, nullptr);
    EXPECT_EQ(kernel.green_smoothing, 0);
    EXPECT_EQ(kernel.color_matrix_enable, 0);
    for (float m : kernel.color_matrix)
        EXPECT_EQ(m, 0.0f);
    EXPECT_EQ(kernel.saturation, 1.0f);
    EXPECT_EQ(kernel.hue, 0.0f);
    EXPECT_EQ(kernel.contrast, 0.0f);

    // The scratch buffer starts out null with size 0; whoever needs one has to set both fields.
    const img_pipe::op_params op;
    EXPECT_EQ(op.wb_gains[2], 1.0f);
    EXPECT_EQ(op.saturation, 1.0f);
    EXPECT_EQ(op.scratch, nullptr);
    EXPECT_EQ(op.scratch_size, 0u);
}

struct predicate_case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing, and it keeps
    // the case a simple aggregate.
    void (*change)(img_pipe::transform_pipe_params&);
    bool color;
    bool mono;
};

class processing_predicates : public testing::TestWithParam<predicate_case> {};

TEST_P(processing_predicates, tell_which_work_a_setting_asks_for)
{
    // Starts from the defaults, for which both predicates are false, so the single change is the
    // only possible cause of a true result.
    img_pipe::transform_pipe_params p;
    GetParam().change(p);
    EXPECT_EQ(img_pipe::needs_color_processing(p), GetParam().color);
    EXPECT_EQ(img_pipe::needs_mono_processing(p), GetParam().mono);
}

// Brightness, contrast and gamma count for both paths, while the others belong to one path or to
// neither. Contrast -1 and saturation 0.5 show that any departure from the neutral value counts,
// not just an increase. White balance and Bayer smoothing trigger neither predicate, so code that
// must react to them has to check them separately.
INSTANTIATE_TEST_SUITE_P(
    settings, processing_predicates,
    testing::Values(predicate_case{"brightness", [](auto& p) { p.brightness = 1; }, true, true},
                    predicate_case{"contrast", [](auto& p) { p.contrast = -1; }, true, true},
                    predicate_case{"saturation", [](auto& p) { p.saturation = 0.5f; }, true, false},
                    predicate_case{"hue", [](auto& p) { p.hue = 0.1f; }, true, false},
                    predicate_case{"matrix", [](auto& p) { p.color_matrix_enable = 1; }, true, false},
                    predicate_case{"gamma", [](auto& p) { p.gamma = 2.2f; }, true, true},
                    predicate_case{"sharpness", [](auto& p) { p.sharpness = 3; }, true, false},
                    predicate_case{"denoise", [](auto& p) { p.denoise = 3; }, true, false},
                    predicate_case{"smooth", [](auto& p) { p.smooth_2x2 = 1; }, false, true},
                    predicate_case{"green_smoothing", [](auto& p) { p.green_smoothing = 1; }, false, true},
                    predicate_case{"pixelfix", [](auto& p) { p.pixelfix_enable = 1; }, false, true},
                    predicate_case{"tonemap", [](auto& p) { p.tonemap_enable = 1; }, false, true},
                    predicate_case{"white_balance", [](auto& p) { p.wb_enable = 1; }, false, false},
                    predicate_case{"bayer_smoothing", [](auto& p) { p.bayer_green_smoothing = 1; }, false, false}),
    [](const testing::TestParamInfo<predicate_case>& param_info) { return std::string(param_info.param.name); });

} // namespace
