// Unpack, pack, widen and narrow kernels of the generic set: golden bytes of
// every layout, round trips, what the lookups decline; and for the generic
// table kernels, guard-page buffers with canaries in the row padding and
// striped runs through the dispatch equal to whole-image runs.
#include "img_pipe/generic_packed_kernels.h"
#include "img_pipe/packed_format_info.h"

#include "generic_kernel_test_support.h"
#include "guarded_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using img_pipe::image_key;
using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

using img_pipe_test::fcc;
using img_pipe_test::key;

// Replaces the pitch set by make_img_descriptor so that rows can carry padding. The size is pitch
// * h, which counts padding after the last row too; a caller whose buffer ends without it has to
// correct the size.
img::img_descriptor image(const char* f, int32_t w, int32_t h, uint8_t* data, int32_t pitch)
{
    img::img_descriptor d = img::make_img_descriptor(fcc(f), w, h, pitch * h, data);
    d.planes[0].pitch = pitch;
    return d;
}

// Reads n little-endian samples byte by byte, so p needs no alignment but must have 2 * n readable
// bytes.
std::vector<uint16_t> words(const uint8_t* p, std::size_t n)
{
    std::vector<uint16_t> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8);
    return out;
}

// The Bayer phase is 0 for BG, 1 for GB, 2 for GR and 3 for RG orders. Mono formats also report 3,
// as do codes of kind other, so the phase means something only together with the kind and the mono
// flag. "Y16 " is of kind other and therefore has mono 0.
TEST(packed_format_info, kinds_mono_and_phase)
{
    const struct {
        const char* fourcc;
        img_pipe::packing_kind kind;
        int mono;
        int phase;
    } cases[] = {
        {"Y10 ", img_pipe::packing_kind::unpacked10, 1, 3}, {"BA10", img_pipe::packing_kind::unpacked10, 0, 2},
        {"GBAP", img_pipe::packing_kind::mipi10, 0, 1},     {"BGAp", img_pipe::packing_kind::lsb_first10, 0, 0},
        {"RG12", img_pipe::packing_kind::unpacked12, 0, 3}, {"Y1DP", img_pipe::packing_kind::mipi12, 1, 3},
        {"GRCP", img_pipe::packing_kind::packed12, 0, 2},   {"Y12p", img_pipe::packing_kind::lsb_first12, 1, 3},
        {"BA81", img_pipe::packing_kind::other, 0, 3},      {"Y16 ", img_pipe::packing_kind::other, 0, 3},
    };
    for (const auto& c : cases) {
        const img_pipe::packed_format info = img_pipe::packed_format_info(fcc(c.fourcc));
        EXPECT_EQ(info.kind, c.kind) << c.fourcc;
        EXPECT_EQ(info.mono, c.mono) << c.fourcc;
        EXPECT_EQ(info.phase, c.phase) << c.fourcc;
    }
}

// One packed row and its expected samples. The length of wide sets the image width, so it must be
// a whole number of packing groups. Wide samples are left-aligned in 16 bits, and each narrow
// sample is the high byte of its wide one.
struct unpack_case {
    const char* src;
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> wide;
    std::vector<uint8_t> narrow;
};

class unpack_golden : public testing::TestWithParam<unpack_case> {};

// Runs each layout through both lookups, to 16 and to 8 bits. The outputs are exactly as large as
// the row, so a kernel that writes beyond the last sample runs into the guard page.
TEST_P(unpack_golden, decodes_every_layout)
{
    const unpack_case& c = GetParam();
    const auto w = static_cast<int32_t>(c.wide.size());
    std::vector<uint8_t> src = c.bytes;
    const image_key src_key = key(c.src, w, 1);

    guarded_buffer out16(static_cast<std::size_t>(w) * 2);
    const image_key k16 = key("Y16 ", w, 1);
    // Lookups take the destination key first and return null for a pair they cannot handle, so the
    // pointer is checked before the call.
    const img_pipe::table_kernel to16 = kg::unpack_to16_lookup(&k16, &src_key);
    ASSERT_NE(to16, nullptr);
    to16(image("Y16 ", w, 1, out16.data(), w * 2), image(c.src, w, 1, src.data(), static_cast<int32_t>(src.size())));
    EXPECT_EQ(words(out16.data(), c.wide.size()), c.wide);

    guarded_buffer out8(static_cast<std::size_t>(w));
    const image_key k8 = key("Y800", w, 1);
    const img_pipe::table_kernel to8 = kg::unpack_to8_lookup(&k8, &src_key);
    ASSERT_NE(to8, nullptr);
    to8(image("Y800", w, 1, out8.data(), w), image(c.src, w, 1, src.data(), static_cast<int32_t>(src.size())));
    EXPECT_EQ(std::vector<uint8_t>(out8.bytes().begin(), out8.bytes().end()), c.narrow);
}

// The three 12-bit layouts decode the same bytes AB CD EF differently. BGCP keeps the low nibbles
// in the middle byte, D for the first sample and C for the second: ABD and EFC. BGDP keeps them in
// the last byte: ABF and CDE. BGCp is one little-endian bit stream: DAB and EFC. In "GB12" the
// word 0x1234 becomes 0x2340, since bits above the twelfth are dropped.
INSTANTIATE_TEST_SUITE_P(
    layouts, unpack_golden,
    testing::Values(unpack_case{"BGCP", {0xAB, 0xCD, 0xEF}, {0xABD0, 0xEFC0}, {0xAB, 0xEF}},
                    unpack_case{"BGDP", {0xAB, 0xCD, 0xEF}, {0xABF0, 0xCDE0}, {0xAB, 0xCD}},
                    unpack_case{"BGCp", {0xAB, 0xCD, 0xEF}, {0xDAB0, 0xEFC0}, {0xDA, 0xEF}},
                    unpack_case{"Y10P", {0x01, 0x02, 0x03, 0x04, 0xE4}, {0x0100, 0x0240, 0x0380, 0x04C0},
                                {0x01, 0x02, 0x03, 0x04}},
                    // 40-bit word 0xFF_C0_30_0C_03: samples 3, 3, 3, 0x3FF... read LSB first.
                    unpack_case{"Y10p", {0x03, 0x0C, 0x30, 0xC0, 0xFF}, {0x00C0, 0x00C0, 0x00C0, 0xFFC0},
                                {0x00, 0x00, 0x00, 0xFF}},
                    unpack_case{"BG10", {0xFF, 0x03, 0x00, 0x02}, {0xFFC0, 0x8000}, {0xFF, 0x80}},
                    unpack_case{"GB12", {0xFF, 0x0F, 0x34, 0x12}, {0xFFF0, 0x2340}, {0xFF, 0x23}}));

// Packs 0x1234 and unpacks it again. Twelve bits keep 0x1230; ten bits keep 0x1234 & 0xFFC0 =
// 0x1200. The lost low bits come back as zero.
TEST(pack_kernels, round_trips_keep_the_top_bits)
{
    const struct {
        const char* packed;
        // Also selects the packer below: width 4 runs pack_10 and any other width pack_12, so a
        // 12-bit case must not use width 4.
        int32_t width;
        uint16_t expected;
    } cases[] = {{"Y12P", 2, 0x1230}, {"Y12p", 2, 0x1230}, {"Y1DP", 2, 0x1230}, {"Y10P", 4, 0x1200},
                 {"Y10p", 4, 0x1200}};
    for (const auto& c : cases) {
        std::vector<uint8_t> y16(static_cast<std::size_t>(c.width) * 2);
        for (int32_t x = 0; x < c.width; ++x) {
            y16[static_cast<std::size_t>(x) * 2] = 0x34;
            y16[static_cast<std::size_t>(x) * 2 + 1] = 0x12;
        }
        const int32_t packed_bytes = img_pipe::img_size(fcc(c.packed), c.width, 1);
        guarded_buffer packed(static_cast<std::size_t>(packed_bytes));
        const img::img_descriptor p = image(c.packed, c.width, 1, packed.data(), packed_bytes);
        const img::img_descriptor s = image("Y16 ", c.width, 1, y16.data(), c.width * 2);
        (c.width == 4 ? kg::pack_10 : kg::pack_12)(p, s);

        guarded_buffer back(y16.size());
        const image_key k16 = key("Y16 ", c.width, 1);
        const image_key kp = key(c.packed, c.width, 1);
        // The lookup result is called without a null check, so each case needs a width made of
        // whole groups.
        kg::unpack_to16_lookup(&k16, &kp)(image("Y16 ", c.width, 1, back.data(), c.width * 2), p);
        for (uint16_t v : words(back.data(), static_cast<std::size_t>(c.width)))
            EXPECT_EQ(v, c.expected) << c.packed;
    }
}

// Widening puts the sample in the high byte and zero in the low one, so 0xFF becomes 0xFF00 and
// not 0xFFFF. Narrowing keeps the high byte without rounding: 0x12FF gives 0x12.
TEST(widen_narrow, eight_and_sixteen_bits)
{
    std::vector<uint8_t> y8{0x00, 0x7F, 0xFF};
    guarded_buffer y16(6);
    kg::widen_8_to_16(image("Y16 ", 3, 1, y16.data(), 6), image("Y800", 3, 1, y8.data(), 3));
    EXPECT_EQ(words(y16.data(), 3), (std::vector<uint16_t>{0x0000, 0x7F00, 0xFF00}));
    std::vector<uint8_t> wide{0xFF, 0x12, 0x00, 0xAB};
    guarded_buffer narrow(2);
    kg::narrow_16_to_8(image("Y800", 2, 1, narrow.data(), 2), image("Y16 ", 2, 1, wide.data(), 4));
    EXPECT_EQ(narrow.data()[0], 0x12);
    EXPECT_EQ(narrow.data()[1], 0xAB);
}

// A 10-bit group is four samples in five bytes and a 12-bit group two samples in three bytes, so
// widths 6 and 5 end inside a group and get no kernel.
TEST(unpack_lookups, decline_what_they_cannot_do)
{
    const struct {
        const char* name;
        image_key dst;
        image_key src;
    } cases[] = {
        {"bayer8_destination", key("BA81", 8, 2), key("BG12", 8, 2)}, // to16 only accepts 16-bit codes
        {"taller_destination", key("BG16", 8, 3), key("BG12", 8, 2)},
        {"8_bit_source", key("BG16", 8, 2), key("BA81", 8, 2)},
        {"partial_10_bit_group", key("Y16 ", 6, 2), key("Y10P", 6, 2)},
        {"partial_12_bit_group", key("Y16 ", 5, 2), key("Y12p", 5, 2)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kg::unpack_to16_lookup(&c.dst, &c.src), nullptr) << c.name;
    // Phases are not compared.
    const image_key gb16 = key("GB16", 8, 2);
    const image_key bgap = key("BGAp", 8, 2);
    // The lookup accepts a GB destination for a BG source, so whoever needs matching Bayer orders
    // has to compare them before asking.
    EXPECT_NE(kg::unpack_to16_lookup(&gb16, &bgap), nullptr);
    const image_key y800 = key("Y800", 6, 2);
    const image_key y10p = key("Y10P", 6, 2);
    // The 8-bit lookup applies the same whole-group rule: width 6 leaves half a 10-bit group.
    EXPECT_EQ(kg::unpack_to8_lookup(&y800, &y10p), nullptr);
}

// Runs each conversion once in stripes and once over the whole image, from the same source into
// separate buffers, and expects identical bytes.
TEST(generic_table_kernels, striped_runs_equal_whole_runs_on_guarded_buffers)
{
    img_pipe_test::generic_whole_and_striped states("packed");
    auto& striped = states.striped;
    auto& whole = states.whole;
    const struct {
        const char* dst;
        const char* src;
        int32_t width;
        int32_t height;
        int32_t padding; // bytes after each source and destination row
    } cases[] = {
        {"Y16 ", "Y10P", 36, 300, 3}, {"Y800", "BGCp", 34, 260, 0},  {"RG16", "RG12", 17, 257, 2},
        {"Y10p", "Y16 ", 40, 300, 1}, {"Y1DP", "Y16 ", 22, 131, 5},  {"BA81", "BG16", 9, 200, 0},
        {"GB16", "GBRG", 11, 129, 4}, {"RAW1", "BGDP", 2, 128, 1},   {"Y800", "Y10 ", 1, 1, 0},
        // Colour, mono, HSV and re-mosaic rows.
        {"BGR4", "RGB6", 7, 300, 3},  {"RG12", "RGB6", 5, 131, 1},   {"GBAP", "RGB6", 8, 200, 2},
        {"BGCp", "RGB6", 6, 140, 0},  {"GRBG", "BGR3", 3, 257, 1},   {"RGB6", "Y800", 3, 130, 5},
        {"BGR3", "Y16 ", 5, 129, 0},  {"BGR4", "HSV3", 9, 150, 2},   {"Y800", "BGR4", 13, 300, 3},
        {"Y16 ", "RGB6", 2, 128, 0},
    };
    for (const auto& c : cases) {
        const int32_t src_pitch = img_pipe::row_bytes(fcc(c.src), c.width) + c.padding;
        const int32_t dst_pitch = img_pipe::row_bytes(fcc(c.dst), c.width) + c.padding;
        guarded_buffer src(static_cast<std::size_t>(src_pitch) * static_cast<std::size_t>(c.height));
        uint32_t x = 7;
        for (uint8_t& b : src.bytes()) {
            // A linear congruential generator with a fixed seed, so each run sees the same noise;
            // the unsigned product wraps on purpose. The top byte is used because the low bits of
            // such a generator repeat after short periods.
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        // The destination's last row ends at the guard page; canary bytes
        // fill its padding.
        const std::size_t dst_bytes =
            static_cast<std::size_t>(dst_pitch) * static_cast<std::size_t>(c.height - 1) +
            static_cast<std::size_t>(img_pipe::row_bytes(fcc(c.dst), c.width));
        guarded_buffer out_striped(dst_bytes, 0xA5);
        guarded_buffer out_whole(dst_bytes, 0xA5);
        const img::img_descriptor s = image(c.src, c.width, c.height, src.data(), src_pitch);
        img::img_descriptor ds = image(c.dst, c.width, c.height, out_striped.data(), dst_pitch);
        img::img_descriptor dw = image(c.dst, c.width, c.height, out_whole.data(), dst_pitch);
        // image() counted padding after the last row, which these buffers do not have, so the size
        // is set to the real byte count.
        ds.size = dw.size = static_cast<int32_t>(dst_bytes);
        ASSERT_TRUE(img_pipe::functions::transform_image(*striped, ds, s)) << c.src << " -> " << c.dst;
        ASSERT_TRUE(img_pipe::functions::transform_image(*whole, dw, s));
        // Covers the padding too: equal buffers mean that the canary check on the striped output
        // below holds for the whole-image output as well.
        EXPECT_EQ(std::memcmp(out_striped.data(), out_whole.data(), dst_bytes), 0) << c.src << " -> " << c.dst;
        const int32_t row = img_pipe::row_bytes(fcc(c.dst), c.width);
        // Stops before the last row, which has no padding in the buffer; reading there would touch
        // the guard page. With padding 0 the inner loop does nothing.
        for (int32_t y = 0; y + 1 < c.height; ++y)
            for (int32_t p = row; p < dst_pitch; ++p)
                ASSERT_EQ(out_striped.data()[static_cast<std::size_t>(y) * static_cast<std::size_t>(dst_pitch) +
                                             static_cast<std::size_t>(p)],
                          0xA5)
                    << c.src << " -> " << c.dst << ": padding written";
    }
}

} // namespace
