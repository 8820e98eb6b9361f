// Descriptors of received buffers: planes and pitches of the common layouts,
// and the all-zero answer for every record a buffer cannot back.
#include "gds_gentl_producer/buffer_descriptor.h"

#include "gds_helper/fourcc.h"

#include <gtest/gtest.h>

#include "pixel_formats.h"

#include <array>
#include <cstdint>
#include <limits>

namespace {

using gds_helper::make_fourcc;
using u3vdrv::impl::stream_channel_image_info;

using gds_producer_test::mono8;
// In these codes bits 16 to 23 give the bits a pixel takes: 0x0A is 10 for mono10p, 0x10 is 16 for
// yuv422_8, 0x0C is 12 for i420 and 0x18 is 24 for bgr8. The sizes and pitches expected below
// follow from them, as in 64 * 10 / 8 = 80 bytes for a mono10p row.
constexpr std::uint32_t mono10p = 0x010A0046;
constexpr std::uint32_t yuv422_8 = 0x02100032;
constexpr std::uint32_t i420 = 0x820C0120;
constexpr std::uint32_t bgr8 = 0x02180015;
constexpr std::uint32_t no_such_format = 0x01FF7777;

stream_channel_image_info record(std::uint32_t pixel_format, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t padding_x = 0)
{
    // Padding counts bytes, not pixels: the bgr8 record of width 10 with padding 2 has rows of 10
    // * 3 + 2 = 32 bytes.
    stream_channel_image_info info;
    info.pixel_format = pixel_format;
    info.size_x = w;
    info.size_y = h;
    info.padding_x = padding_x;
    return info;
}

// Holds for a refusal only if nothing at all was filled in, so a descriptor with a zero size but a
// leftover plane pointer or pitch still fails.
bool all_zero(const img::img_descriptor& d)
{
    if (d.fourcc != 0 || d.width != 0 || d.height != 0 || d.size != 0 || d.stripe_flags != 0)
        return false;
    for (const img::img_plane& p : d.planes)
        if (p.data != nullptr || p.pitch != 0)
            return false;
    return true;
}

// A fake base address: the function only computes with it, never reads.
std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(std::uintptr_t{0x10000});

struct described_case {
    const char* name;
    stream_channel_image_info image;
    std::uint64_t buffer_size;
    std::uint32_t fourcc;
    // Image bytes without row padding, so it can be less than pitch times height: 90 for the
    // padded BGR3 case, whose three rows are 32 bytes apart.
    std::int32_t size;
    // Distance in bytes between row starts, padding included; 0 for a plane the layout does not
    // have.
    std::array<std::int32_t, 4> pitch;
    std::array<std::ptrdiff_t, 4> offset; ///< plane data - base, -1 for a null plane
};

TEST(make_buffer_descriptor, describes_the_layouts_a_camera_sends)
{
    // The padded buffers are the smallest that must be accepted, as the last row needs no padding:
    // 47 * 80 + 64 = 3824 bytes for Y800. In the I420 case each chroma plane is 32 * 24 = 768
    // bytes, so the second one starts at 3072 + 768 = 3840, which is 64 * 48 * 5 / 4.
    const std::array<described_case, 7> cases{{
        {"Y800", record(mono8, 64, 48), 64 * 48, make_fourcc("Y800"), 64 * 48, {64, 0, 0, 0}, {0, -1, -1, -1}},
        {"Y800 in a larger buffer", record(mono8, 64, 48), 10000, make_fourcc("Y800"), 64 * 48,
         {64, 0, 0, 0}, {0, -1, -1, -1}},
        // Padding lengthens the rows, not the image size.
        {"Y800 padded", record(mono8, 64, 48, 16), 47 * 80 + 64, make_fourcc("Y800"), 64 * 48,
         {80, 0, 0, 0}, {0, -1, -1, -1}},
        {"I420 planes", record(i420, 64, 48), 64 * 48 * 3 / 2, make_fourcc("I420"), 64 * 48 * 3 / 2,
         {64, 32, 32, 0}, {0, 64 * 48, 64 * 48 * 5 / 4, -1}},
        {"YUY2", record(yuv422_8, 64, 4), 64 * 4 * 2, make_fourcc("YUY2"), 64 * 4 * 2, {128, 0, 0, 0},
         {0, -1, -1, -1}},
        {"Y10p packs four pixels in five bytes", record(mono10p, 64, 4), 80 * 4, make_fourcc("Y10p"), 80 * 4,
         {80, 0, 0, 0}, {0, -1, -1, -1}},
        {"BGR3 padded", record(bgr8, 10, 3, 2), 2 * 32 + 30, make_fourcc("BGR3"), 90, {32, 0, 0, 0},
         {0, -1, -1, -1}},
    }};
    for (const described_case& c : cases) {
        SCOPED_TRACE(c.name);
        const img::img_descriptor d = gds_producer::make_buffer_descriptor(base, c.buffer_size, c.image);
        EXPECT_EQ(d.fourcc, c.fourcc);
        EXPECT_EQ(d.width, static_cast<std::int32_t>(c.image.size_x));
        EXPECT_EQ(d.height, static_cast<std::int32_t>(c.image.size_y));
        EXPECT_EQ(d.size, c.size);
        EXPECT_EQ(d.stripe_flags, 0u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(d.planes[i].pitch, c.pitch[i]);
            // Offset 0 is a real plane at the base address, so a negative value has to mark the
            // null ones.
            if (c.offset[i] < 0)
                EXPECT_EQ(d.planes[i].data, nullptr);
            else
                EXPECT_EQ(d.planes[i].data, base + c.offset[i]);
        }
    }
}

struct refused_case {
    const char* name;
    stream_channel_image_info image;
    std::uint64_t buffer_size;
};

TEST(make_buffer_descriptor, refuses_what_the_buffer_cannot_back)
{
    // The overflow cases use the largest buffer size there is, so a refusal can come only from the
    // limits on the image itself. An area of 0x10000 * 0x10000, for example, is 2^32 and would
    // become 0 in 32 bits.
    constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    // Cases refused for their format or a zero dimension get 1 MiB, far more than 64 * 48 bytes,
    // so the buffer size cannot be the cause. The last case is one byte below the 3824 that the
    // padded layout above is accepted with.
    const std::array<refused_case, 13> cases{{
        {"one byte short", record(mono8, 64, 48), 64 * 48 - 1},
        {"I420 one byte short", record(i420, 64, 48), 64 * 48 * 3 / 2 - 1},
        {"no FOURCC for the pixel format", record(no_such_format, 64, 48), 1 << 20},
        {"pixel format 0", record(0, 64, 48), 1 << 20},
        {"zero width", record(mono8, 0, 48), 1 << 20},
        {"zero height", record(mono8, 64, 0), 1 << 20},
        // 32-bit arithmetic would wrap these into small, plausible sizes.
        {"width beyond 31 bits", record(mono8, 0x80000000u, 1), huge},
        {"height beyond 31 bits", record(mono8, 1, u32_max), huge},
        {"area beyond 31 bits", record(mono8, 0x10000, 0x10000), huge},
        {"line bytes beyond 31 bits", record(bgr8, 0x40000000, 1), huge},
        {"padded pitch beyond 31 bits", record(mono8, 64, 2, 0x7FFFFFF0u), huge},
        // The image size fits, the padded rows do not.
        {"padded rows past the buffer", record(mono8, 64, 48, 16), 64 * 48},
        {"padded rows one byte past the buffer", record(mono8, 64, 48, 16), 47 * 80 + 64 - 1},
    }};
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(all_zero(gds_producer::make_buffer_descriptor(base, c.buffer_size, c.image)));
    }
}

} // namespace
