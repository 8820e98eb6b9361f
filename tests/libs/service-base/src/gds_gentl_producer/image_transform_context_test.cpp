// A stream's per-frame image work on real images: conversions and in-place
// adjustments equal the pipeline's own output for the same settings, the
// automatics hand values to the service, and the overlay and profiler report
// land where they belong.
#include "gds_gentl_producer/image_transform_context.h"

#include "gds_gentl_producer/device_data_stream_base.h"
#include "gds_gentl_producer/producer_globals.h"
#include "gds_helper/fourcc.h"
#include "img_pipe/clock.h"
#include "img_pipe/transform_state.h"

#include <gtest/gtest.h>

#include "initial_property_block.h"
#include "pixel_formats.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using gds_helper::make_fourcc;
using gds_producer::frame_profiler_info;
using gds_producer::image_transform_context;
using gds_producer::transform_device_settings;
using gds_service::device_property_block;
using gds_service::device_property_fields;

constexpr std::uint32_t bayer_rg8 = make_fourcc("RGGB");
constexpr std::uint32_t bgra32 = make_fourcc("BGR4");
using gds_producer_test::y800;
// Ties the constant shared through pixel_formats.h to the code the library computes; a mismatch
// stops the build instead of failing tests at run time.
static_assert(y800 == make_fourcc("Y800"));

// Pixel buffer together with the descriptor that points into it. The descriptor does not own the
// bytes, so an image has to outlive every use of its descriptor. Pass it by reference or move it:
// a copy's descriptor would still point at the buffer of the image it was copied from.
struct image {
    image(std::uint32_t fourcc, int width, int height, int bytes_per_pixel)
        : bytes(static_cast<std::size_t>(width * height * bytes_per_pixel)),
          descriptor(img::make_img_descriptor(fourcc, width, height, static_cast<std::int32_t>(bytes.size()),
                                              bytes.data()))
    {
    }
    // Must stay declared before descriptor: members are initialised in this order, and the
    // descriptor takes its size and data pointer from the vector. The vector starts zeroed, which
    // the drawing tests use as a blank frame.
    std::vector<std::uint8_t> bytes;
    img::img_descriptor descriptor;
};

// Builds a diagonal ramp with one byte per pixel, the same on every call, so that tests can
// recreate an untouched frame for comparison. Values wrap at 256: with scale 3, the pixel at x 63,
// y 47 is (63 + 141) * 3 / 2 = 306, stored as 50.
image test_pattern(std::uint32_t fourcc, int width, int height, int scale = 1)
{
    image made(fourcc, width, height, 1);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            made.bytes[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>((x + 3 * y) * scale / 2);
    return made;
}

using gds_producer_test::initial_block;

/// What the pipeline itself makes of the source with settings from the block.
std::vector<std::uint8_t> pipeline_conversion(device_property_fields& block, const image& source,
                                              std::uint32_t fourcc, int bytes_per_pixel)
{
    image converted(fourcc, source.descriptor.width, source.descriptor.height, bytes_per_pixel);
    // A fresh state for each call keeps earlier frames from influencing the reference output.
    auto state = img_pipe::create_transform_state({});
    img_pipe::transform_pipe_params params;
    gds_producer::fill_transform_params(block, {}, params);
    img_pipe::transform_result result{};
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the bytes are still returned, and the caller's
    // comparison runs too.
    EXPECT_TRUE(img_pipe::transform_pipe(*state, converted.descriptor, source.descriptor, params, result));
    return converted.bytes;
}

/// Rows of a one-byte-per-pixel image holding a non-zero byte.
std::vector<int> marked_rows(const image& drawn)
{
    std::vector<int> rows;
    const int width = drawn.descriptor.width;
    for (int y = 0; y < drawn.descriptor.height; ++y) {
        // Rows are taken to follow one another without padding, so row y starts at byte y * width.
        const auto row = drawn.bytes.begin() + y * width;
        if (std::any_of(row, row + width, [](std::uint8_t v) { return v != 0; }))
            rows.push_back(y);
    }
    return rows;
}

// The range is half open: first is included and end is not, so neighbouring text lines can be
// tested without sharing a row.
bool any_row_in(const std::vector<int>& rows, int first, int end)
{
    return std::any_of(rows.begin(), rows.end(), [&](int y) { return y >= first && y < end; });
}

TEST(image_transform_context, conversion_equals_the_pipelines_own)
{
    auto block = initial_block();
    image_transform_context context(block);
    const image source = test_pattern(bayer_rg8, 64, 48);
    image converted(bgra32, 64, 48, 4);

    // False means that no automatic produced a value for the service; the dark frame test below
    // waits for true and then finds a gain in the block.
    EXPECT_FALSE(context.transform_delivered_frame(source.descriptor, converted.descriptor, {}, {}));
    EXPECT_EQ(converted.bytes, pipeline_conversion(block, source, bgra32, 4));
}

TEST(image_transform_context, neutral_settings_leave_an_image_untouched_in_place)
{
    auto block = initial_block();
    image_transform_context context(block);
    image frame = test_pattern(y800, 32, 16);
    // A copy is needed because the transform writes into the frame's own buffer.
    const auto before = frame.bytes;
    EXPECT_FALSE(context.transform_in_place(frame.descriptor, {}, {}));
    EXPECT_EQ(frame.bytes, before);
}

TEST(image_transform_context, in_place_adjustment_equals_the_pipelines_own)
{
    auto block = initial_block();
    block.gamma = 2.0f;
    image_transform_context context(block);
    image frame = test_pattern(y800, 32, 16);
    // The reference is computed in place as well, on a second identical frame, since the first one
    // is overwritten by the context.
    image expected = test_pattern(y800, 32, 16);
    auto state = img_pipe::create_transform_state({});
    img_pipe::transform_pipe_params params;
    gds_producer::fill_transform_params(block, {}, params);
    img_pipe::transform_result result{};
    // This overload takes no source: the one descriptor is both input and output.
    ASSERT_TRUE(img_pipe::transform_pipe(*state, expected.descriptor, params, result));

    context.transform_in_place(frame.descriptor, {}, {});
    EXPECT_EQ(frame.bytes, expected.bytes);
    // Without this check the test would also pass if gamma 2.0 had no effect on either path.
    EXPECT_NE(frame.bytes, test_pattern(y800, 32, 16).bytes);

    // Switched off in the service: the next frame is left alone.
    block.software_transform_enable = 0;
    // The context was built before the switch changed, so this passes only if it looks at the
    // block again for this frame. Gamma is still 2.0, which leaves the switch as the one reason
    // for unchanged bytes. The block must therefore outlive the context.
    image later = test_pattern(y800, 32, 16);
    context.transform_in_place(later.descriptor, {}, {});
    EXPECT_EQ(later.bytes, test_pattern(y800, 32, 16).bytes);
}

TEST(image_transform_context, white_balance_switched_off_stops_being_applied)
{
    auto block = initial_block();
    image_transform_context context(block);
    const image source = test_pattern(bayer_rg8, 64, 48);
    // The reference is taken while the block still has its initial settings, before white balance
    // is switched on.
    const auto neutral = pipeline_conversion(block, source, bgra32, 4);

    // The pipeline may balance the received frame where it lies: each frame
    // arrives in a buffer of its own.
    block.software_white_balance = 1;
    block.balance_ratio = {2.0f, 1.0f, 0.5f};
    const image first = test_pattern(bayer_rg8, 64, 48);
    image balanced(bgra32, 64, 48, 4);
    context.transform_delivered_frame(first.descriptor, balanced.descriptor, {}, {});
    EXPECT_NE(balanced.bytes, neutral);

    // The ratios stay at 2.0, 1.0 and 0.5 and only the switch goes back. Ratios left over in the
    // context from the frame before would show up as a difference from the neutral output.
    block.software_white_balance = 0;
    const image second = test_pattern(bayer_rg8, 64, 48);
    image plain(bgra32, 64, 48, 4);
    context.transform_delivered_frame(second.descriptor, plain.descriptor, {}, {});
    EXPECT_EQ(plain.bytes, neutral);
}

// A uniformly dark frame with automatic gain on must lead to a gain above 0 and within the limits
// of 0 to 24. The result travels through block.gain_result, and the return value of
// transform_in_place says when one has been left there.
TEST(image_transform_context, dark_frames_raise_the_gain_for_the_service)
{
    auto block = initial_block();
    block.gain_auto = 2;
    block.gain = 0.0f;
    block.gain_auto_lower_limit = 0.0f;
    block.gain_auto_upper_limit = 24.0f;
    image_transform_context context(block);
    image dark(bayer_rg8, 128, 96, 1);
    std::fill(dark.bytes.begin(), dark.bytes.end(), std::uint8_t{8});

    bool handed_over = false;
    // At most 13 frames are sent, with ids 1, 4, 7 up to 37, so a gain that never arrives fails
    // the assertion below instead of hanging. The loop ends at the first frame that hands over a
    // value.
    for (std::uint64_t id = 1; id < 40 && !handed_over; id += 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        handed_over = context.transform_in_place(dark.descriptor, {0, 0, 0, id, 0, false}, {});
    }
    ASSERT_TRUE(handed_over);
    const auto gain = device_property_block::take_result(block.gain_result);
    ASSERT_TRUE(gain);
    EXPECT_GT(*gain, 0.0f);
    EXPECT_LE(*gain, 24.0f);
    // Taking a result also clears it: the second take finds nothing, so one gain cannot be applied
    // twice.
    EXPECT_FALSE(device_property_block::take_result(block.gain_result));
}

TEST(image_transform_context, overlay_lines_follow_the_image_width)
{
    struct width_case {
        int width;
        int scale;
    };
    // The widths sit on both sides of the change in text size: 1023 still uses scale 1, 1024
    // already uses scale 2, and 2047 stays at 2.
    for (const width_case c : {width_case{800, 1}, width_case{1023, 1}, width_case{1024, 2}, width_case{2047, 2}}) {
        SCOPED_TRACE(c.width);
        gds_producer::set_version_text("orv-test", "1.2.3");
        auto block = initial_block();
        block.show_debug_overlay = 1;
        image_transform_context context(block);
        // The frame starts all zero, so any marked row was drawn by the overlay.
        image frame(y800, c.width, 120, 1);
        context.transform_in_place(frame.descriptor, {}, {});

        const auto rows = marked_rows(frame);
        ASSERT_FALSE(rows.empty());
        EXPECT_GE(rows.front(), 10);
        for (int line = 0; line < 4; ++line) {
            // Text starts 10 rows down and a line is 10 * scale rows high. At scale 1 the four
            // lines begin at rows 10, 20, 30 and 40; at scale 2 they begin at 10, 30, 50 and 70.
            const int top = 10 * (line * c.scale + 1);
            EXPECT_TRUE(any_row_in(rows, top, top + 10 * c.scale)) << "line " << line;
        }
        // The first row after the fourth line is 50 at scale 1 and 90 at scale 2; from there to
        // the bottom the frame must stay blank.
        EXPECT_FALSE(any_row_in(rows, 10 * (4 * c.scale + 1), 120)) << "nothing below the four lines";
    }
}

// Kept at namespace scope because the time source is a plain function pointer and cannot carry
// state of its own.
std::int64_t fake_now = 0;
std::int64_t fake_clock() noexcept
{
    return fake_now;
}

// Installs the fake clock for its lifetime and puts the former source back, even when an assertion
// leaves the test early. Declare it before the context, so that the context is created and
// destroyed under the fake time.
struct fake_time {
    fake_time() { previous = img_pipe::set_thread_time_source(&fake_clock); }
    ~fake_time() { img_pipe::set_thread_time_source(previous); }
    img_pipe::time_source previous;
};

TEST(image_transform_context, profiler_report_is_drawn_from_line_four_when_due)
{
    struct profiler_case {
        const char* name;
        transform_device_settings device;
        bool drawn;
    };
    const profiler_case cases[] = {
        {"overlay", {0, 0, true, false}, true},
        {"log_only", {0, 0, false, true}, false},
        {"off", {0, 0, false, false}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake_time clock;
        fake_now = 1000;
        auto block = initial_block();
        // Gives the pipeline an adjustment to make. A zero byte stays zero under gamma, which the
        // check for blank rows relies on.
        block.gamma = 1.5f;
        image_transform_context context(block);
        image first = test_pattern(y800, 320, 120);
        context.transform_in_place(first.descriptor, {}, c.device);

        // Moves the clock from 1000 to 3101000 between the two frames. That gap makes the report
        // due on the second frame, with no real waiting.
        fake_now += 3100000;
        image frame(y800, 320, 120, 1);
        context.transform_in_place(frame.descriptor, {}, c.device);
        // At width 320 the text scale is 1, so line four starts at row 10 * (4 + 1) = 50. The rows
        // above belong to the debug overlay and must stay blank here, even in the case that draws
        // the report.
        EXPECT_EQ(any_row_in(marked_rows(frame), 50, 120), c.drawn);
        EXPECT_FALSE(any_row_in(marked_rows(frame), 0, 50));
    }
}

TEST(image_transform_context, automatic_tone_mapping_state_is_written_back)
{
    auto block = initial_block();
    block.tone_mapping_enable = 1;
    image_transform_context context(block);
    const image source = test_pattern(bayer_rg8, 64, 48, 3);
    image converted(bgra32, 64, 48, 4);
    context.transform_delivered_frame(source.descriptor, converted.descriptor, {}, {});

    std::uint8_t zero[sizeof block.tone_mapping_internal_state]{};
    EXPECT_NE(std::memcmp(block.tone_mapping_internal_state, zero, sizeof zero), 0);
    float written[4];
    std::memcpy(written, block.tone_mapping_internal_state, sizeof written);
    // The four floats in the block must match the context's own parameters bit for bit. They are
    // copied out with memcpy because the block's field is handled as raw bytes here.
    EXPECT_EQ(std::memcmp(written, context.params().tonemap_internal_state, sizeof written), 0);
}

} // namespace
