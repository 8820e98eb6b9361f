// Polarization formulas, tables, half-size kernels, visualization modes and
// the colour ADI assembly, on guarded buffers.
#include "generic_kernel_test_support.h"

#include "guarded_buffer.h"
#include "img_pipe/generic_polarization_kernels.h"
#include "img_pipe/polarization_geometry.h"
#include "img_pipe/polarization_luts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

namespace {

using img_pipe_test::fcc;
using img_pipe_test::image;
using img_pipe_test::key;
using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

// Members follow the raster order of the 2x2 cell: i90 top left, i45 top right, i135 bottom left,
// i0 bottom right. The brace lists below depend on this order.
struct cell_values {
    int i90, i45, i135, i0;
};

// The angle codes put theta 0 in the middle of the range: 128 + theta * 128 / pi for 8 bits, with
// 32768 in place of 128 for 16 bits. Theta pi would give 256, one more than a byte holds, hence
// the cap at 255.
TEST(polarization_formulas, cell_examples)
{
    // Worked for {0, 0, 0, 200}: S1 = 200, S2 = 0, S0 = 200. The 8-bit magnitude is 200 / sqrt(2)
    // = 141, and 255 * 141 / 200 = 179.8 is cut to 179. The 16-bit code is 65535 / sqrt(2) =
    // 46340, taken straight from S0, S1 and S2 without the rounded magnitude.
    struct formula_case {
        cell_values c;
        int aolp8, dolp8, aolp16, dolp16;
    } cases[] = {
        {{0, 0, 0, 200}, 128, 179, 32768, 46340},     // theta 0, |S| = S0
        {{200, 0, 0, 0}, 255, 179, 65535, 46340},     // theta pi: capped
        {{0, 0, 1, 0}, 64, 0, 16384, 0},              // S1 0, S2 -1: -pi/2; S0 0 gives DoLP 0
        {{0, 1, 0, 0}, 192, 0, 49152, 0},             // +pi/2
        {{100, 100, 100, 100}, 128, 0, 32768, 0},     // unpolarized
        {{0, 255, 0, 255}, 160, 255, 40960, 65535},   // 45 degrees, fully polarized
    };
    for (const formula_case& fc : cases) {
        const int s1 = fc.c.i0 - fc.c.i90;
        const int s2 = fc.c.i45 - fc.c.i135;
        // S0 uses the 0 and 90 degree samples alone, so it can be 0 while S2 is not, as in {0, 0,
        // 1, 0}; the degree must then be 0 instead of a division by zero.
        const int s0 = fc.c.i0 + fc.c.i90;
        EXPECT_EQ(img_pipe::polarization_aolp8(s1, s2), fc.aolp8) << s1 << "," << s2;
        EXPECT_EQ(img_pipe::polarization_dolp8(s0, img_pipe::polarization_magnitude8(s1, s2)), fc.dolp8)
            << s1 << "," << s2;
        EXPECT_EQ(img_pipe::polarization_aolp16(s1, s2), fc.aolp16) << s1 << "," << s2;
        EXPECT_EQ(img_pipe::polarization_dolp16(s0, s1, s2), fc.dolp16) << s1 << "," << s2;
    }
    EXPECT_EQ(img_pipe::polarization_magnitude8(200, 0), 141);
    // The division by sqrt(2) keeps the longest vector of two byte differences, 255 * sqrt(2), at
    // 255, so the magnitude fits a byte.
    EXPECT_EQ(img_pipe::polarization_magnitude8(255, 255), 255);
    // Just below the 8-bit cap the code is 255 by rounding too; the cap only matters above it.
    EXPECT_EQ(img_pipe::polarization_aolp8(-255, 1), 255);
    // S2 of 1 and of -1 lie on either side of the jump at pi: neighbouring angles there get the
    // codes 255 and 0.
    EXPECT_EQ(img_pipe::polarization_aolp8(-255, -1), 0);
}

// The grid is 512 rows of S1 by 512 columns of S2, two bytes an entry: angle code, then magnitude.
// The ratio table turns S0 and that magnitude into the DoLP code.
TEST(polarization_luts, every_grid_entry_and_ratio_equals_the_formulas)
{
    const img_pipe::polarization_luts& t = img_pipe::init_polarization_luts();
    ASSERT_NE(t.grid, nullptr);
    // Origin points at the entry for S1 = S2 = 0, 262656 bytes into the grid, so signed
    // differences index it directly. The lowest pair, (-255, -255), lands at byte 262656 - 261630
    // = 1026, still inside the grid.
    EXPECT_EQ(t.origin, t.grid + 2 * (256 * 512 + 256));
    EXPECT_EQ(&img_pipe::init_polarization_luts(), &t);
    // Counted and compared once, so that a wrong table gives one failure and not up to 511 * 511
    // of them.
    int mismatches = 0;
    for (int x = -255; x <= 255; ++x)
        for (int y = -255; y <= 255; ++y) {
            const uint8_t* e = t.origin + 2 * (y + 512 * x);
            if (e[0] != img_pipe::polarization_aolp8(x, y) || e[1] != img_pipe::polarization_magnitude8(x, y))
                ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    // Row i is S0, at most 255 + 255 = 510, and column m the magnitude. Row 0 is all zero because
    // there is nothing to divide by. The cap matters where the magnitude exceeds S0: i = 1, m = 2
    // gives 510, stored as 255.
    for (int i = 0; i < 512; ++i)
        for (int m = 0; m < 256; ++m)
            ASSERT_EQ(t.ratio[i * 256 + m], i == 0 ? 0 : std::min(255, 255 * m / i)) << i << "," << m;
}

// An 8- or 16-bit mosaic of w x h at the end of a guarded buffer.
struct mosaic {
    // The member order matters: buffer is declared before desc, so it is already built when the
    // initializer of desc takes buffer.data(). A mosaic must not be copied or moved without care,
    // since desc keeps a raw pointer to the pixels.
    mosaic(const char* f, int32_t w, int32_t h, int bytes)
        : buffer(static_cast<std::size_t>(img_pipe::img_size(fcc(f), w, h))), desc(image(f, w, h, buffer.data())),
          bytes_per_sample(bytes)
    {
    }
    // x counts samples, not bytes. A 16-bit sample is stored low byte first, whatever the byte
    // order of the host; with one byte per sample the upper bits of v are dropped.
    void set(int32_t x, int32_t y, int v)
    {
        uint8_t* p = buffer.data() + static_cast<std::ptrdiff_t>(y) * desc.planes[0].pitch + x * bytes_per_sample;
        p[0] = static_cast<uint8_t>(v);
        if (bytes_per_sample == 2)
            p[1] = static_cast<uint8_t>(v >> 8);
    }
    // i is the cell row and j the cell column, so cell (0, 1) covers samples x 2 to 3 and y 0 to
    // 1.
    void cell(int32_t i, int32_t j, cell_values c)
    {
        set(2 * j, 2 * i, c.i90);
        set(2 * j + 1, 2 * i, c.i45);
        set(2 * j, 2 * i + 1, c.i135);
        set(2 * j + 1, 2 * i + 1, c.i0);
    }
    guarded_buffer buffer;
    img::img_descriptor desc;
    int bytes_per_sample;
};

// A copy, so that whole buffers compare with one EXPECT_EQ and a failure prints the bytes.
std::vector<uint8_t> bytes_of(const guarded_buffer& b)
{
    return {b.bytes().begin(), b.bytes().end()};
}

// The offset counts bytes. The shift binds tighter than the |, so the bytes 0x34, 0x12 give
// 0x1234.
uint16_t word_at(const guarded_buffer& b, std::size_t offset)
{
    return static_cast<uint16_t>(b.data()[offset] | b.data()[offset + 1] << 8);
}

// A pair is offered if the formats match and the destination is half the source in both
// directions, rounded down. 3x4 to 1x2 therefore passes, while 1x4 is refused because its half
// width is 0.
TEST(polarization_kernels, lookup_pairs_and_sizes)
{
    struct lookup_case {
        const char* src;
        const char* dst;
        int32_t sw, sh, dw, dh;
        bool offered;
    } cases[] = {
        {"P180", "ADI1", 4, 4, 2, 2, true},  {"P180", "ADp1", 4, 4, 2, 2, true},  {"P180", "PPM1", 4, 4, 2, 2, true},
        {"P280", "ADp1", 4, 4, 2, 2, true},  {"P280", "PPB1", 4, 4, 2, 2, true},  {"P116", "ADI2", 4, 4, 2, 2, true},
        {"P116", "ADp2", 4, 4, 2, 2, true},  {"P116", "PPM2", 4, 4, 2, 2, true},  {"P216", "ADp2", 4, 4, 2, 2, true},
        {"P216", "PPB2", 4, 4, 2, 2, true},  {"P280", "ADI1", 4, 4, 2, 2, false}, {"P180", "ADI2", 4, 4, 2, 2, false},
        {"P216", "ADI2", 4, 4, 2, 2, false}, {"P180", "ADI1", 4, 4, 4, 4, false}, {"P180", "ADI1", 4, 4, 2, 1, false},
        {"P180", "ADI1", 3, 4, 1, 2, true},  {"P180", "ADI1", 1, 4, 0, 2, false}, {"Y800", "ADI1", 4, 4, 2, 2, false},
    };
    for (const lookup_case& c : cases) {
        const img_pipe::image_key dk = key(c.dst, c.dw, c.dh);
        const img_pipe::image_key sk = key(c.src, c.sw, c.sh);
        EXPECT_EQ(kg::polarization_lookup(&dk, &sk) != nullptr, c.offered)
            << c.src << " " << c.sw << "x" << c.sh << " -> " << c.dst << " " << c.dw << "x" << c.dh;
    }
}

TEST(polarization_kernels, adi8_interleaved_and_planar_through_the_tables)
{
    // 4x2 source: the cell example and the pi cell.
    mosaic src("P180", 4, 2, 1);
    // S0 is 200 in both cells, so both get the intensity (200 + 1) >> 1 = 100. Their S1 is 200 and
    // -200, which gives the angle codes 128 and 255.
    src.cell(0, 0, {0, 0, 0, 200});
    src.cell(0, 1, {200, 0, 0, 0});
    guarded_buffer adi(8);
    kg::pol_adi8(image("ADI1", 2, 1, adi.data()), src.desc);
    EXPECT_EQ(bytes_of(adi), (std::vector<uint8_t>{128, 179, 100, 0, 255, 179, 100, 0}));
    guarded_buffer planar(8);
    kg::pol_adi8_planar(image("ADp1", 2, 1, planar.data()), src.desc);
    // The same eight values as above, now in four planes of two bytes: angle, degree, intensity,
    // and a plane of zeros.
    EXPECT_EQ(bytes_of(planar), (std::vector<uint8_t>{128, 255, 179, 179, 100, 100, 0, 0}));
}

// One set of random samples feeds both depths, so the expected 16-bit results follow from the
// 8-bit cell. The fixed seed makes a failure repeatable. 38 samples a row give 19 output pixels,
// an odd count that a loop over blocks of pixels cannot finish without a remainder.
TEST(polarization_kernels, table_kernels_equal_the_formulas_on_random_cells)
{
    std::mt19937 rng(54);
    std::uniform_int_distribution<int> byte(0, 255);
    const int32_t w = 38;
    const int32_t h = 10;
    mosaic src("P180", w, h, 1);
    mosaic src16("P116", w, h, 2);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int v = byte(rng);
            src.set(x, y, v);
            // v * 257 repeats the byte in both halves of the word, so 0 to 255 stretch to the full
            // range 0 to 65535.
            src16.set(x, y, v * 257);
        }
    guarded_buffer adi(static_cast<std::size_t>(img_pipe::img_size(fcc("ADI1"), w / 2, h / 2)));
    kg::pol_adi8(image("ADI1", w / 2, h / 2, adi.data()), src.desc);
    guarded_buffer adi16(static_cast<std::size_t>(img_pipe::img_size(fcc("ADp2"), w / 2, h / 2)));
    kg::pol_adi16_planar(image("ADp2", w / 2, h / 2, adi16.data()), src16.desc);
    for (int32_t i = 0; i < h / 2; ++i)
        for (int32_t j = 0; j < w / 2; ++j) {
            auto s = [&](int32_t x, int32_t y) {
                return int{src.buffer.data()[y * src.desc.planes[0].pitch + x]};
            };
            const int i90 = s(2 * j, 2 * i), i45 = s(2 * j + 1, 2 * i), i135 = s(2 * j, 2 * i + 1),
                      i0 = s(2 * j + 1, 2 * i + 1);
            const uint8_t* o = adi.data() + (i * (w / 2) + j) * 4;
            EXPECT_EQ(o[0], img_pipe::polarization_aolp8(i0 - i90, i45 - i135));
            EXPECT_EQ(o[1], img_pipe::polarization_dolp8(i0 + i90, img_pipe::polarization_magnitude8(i0 - i90, i45 - i135)));
            EXPECT_EQ(o[2], (i0 + i90 + 1) >> 1);
            EXPECT_EQ(o[3], 0);
            // Sums and differences scale by the same 257 as the samples, so the 16-bit formulas
            // can be fed from the 8-bit values.
            const int a = 257;
            // Bytes in one plane: 5 rows * 19 pixels * 2 = 190. The planes follow each other
            // without gaps, so plane n starts at n * 190.
            const std::size_t plane = static_cast<std::size_t>((h / 2) * (w / 2) * 2);
            const std::size_t at = static_cast<std::size_t>((i * (w / 2) + j) * 2);
            EXPECT_EQ(word_at(adi16, at), img_pipe::polarization_aolp16(a * (i0 - i90), a * (i45 - i135)));
            EXPECT_EQ(word_at(adi16, plane + at),
                      img_pipe::polarization_dolp16(a * (i0 + i90), a * (i0 - i90), a * (i45 - i135)));
            // Summed as int before the shift: two samples of 65535 give 131071 >> 1 = 65535, where
            // a 16-bit sum would wrap.
            EXPECT_EQ(word_at(adi16, 2 * plane + at), (a * i0 + a * i90 + 1) >> 1);
            EXPECT_EQ(word_at(adi16, 3 * plane + at), 0);
        }
}

// Packing reorders the four samples of a cell without arithmetic. Distinct values show a swapped
// pair at once, and distinct high and low bytes in the 16-bit case also show swapped bytes.
TEST(polarization_kernels, pack_and_adi16)
{
    mosaic src("P180", 2, 2, 1);
    src.cell(0, 0, {1, 2, 3, 4});
    guarded_buffer packed(4);
    kg::pol_pack8(image("PPM1", 1, 1, packed.data()), src.desc);
    EXPECT_EQ(bytes_of(packed), (std::vector<uint8_t>{4, 2, 1, 3})); // I0, I45, I90, I135

    mosaic src16("P216", 2, 2, 2);
    src16.cell(0, 0, {0x0102, 0x0304, 0x0506, 0x0708});
    guarded_buffer packed16(8);
    kg::pol_pack16(image("PPB2", 1, 1, packed16.data()), src16.desc);
    EXPECT_EQ(bytes_of(packed16), (std::vector<uint8_t>{0x08, 0x07, 0x04, 0x03, 0x02, 0x01, 0x06, 0x05}));

    mosaic cell16("P116", 2, 2, 2);
    // The values are small for 16 bits, yet the angle and degree equal those of the formula test,
    // since both depend on ratios; only the intensity, 100, follows the scale.
    cell16.cell(0, 0, {0, 0, 0, 200});
    guarded_buffer adi16(8);
    kg::pol_adi16(image("ADI2", 1, 1, adi16.data()), cell16.desc);
    EXPECT_EQ(word_at(adi16, 0), 32768);
    EXPECT_EQ(word_at(adi16, 2), 46340);
    EXPECT_EQ(word_at(adi16, 4), 100);
    EXPECT_EQ(word_at(adi16, 6), 0);
}

TEST(polarization_kernels, odd_sizes_and_short_destinations_write_nothing)
{
    // A 3x4 source passes the lookup with a 1x2 destination, but the kernel needs even sizes.
    mosaic odd("P180", 3, 4, 1);
    // Eight bytes are enough for the 1x2 result of both calls, so the odd source width is what
    // stops them. The fill 0xEE makes any write visible.
    guarded_buffer dst(8, 0xEE);
    kg::pol_adi8(image("ADI1", 1, 2, dst.data()), odd.desc);
    kg::pol_pack8(image("PPM1", 1, 2, dst.data()), odd.desc);
    EXPECT_EQ(bytes_of(dst), std::vector<uint8_t>(8, 0xEE));
    // A destination one byte short of its last pixel.
    mosaic even("P180", 4, 4, 1);
    guarded_buffer short_dst(15, 0xEE);
    img::img_descriptor d = image("ADI1", 2, 2, short_dst.data());
    // The descriptor has to state the real length: 15 bytes where 2x2 pixels of 4 bytes need 16.
    // The kernel then refuses the whole image, not just the last pixel.
    d.size = 15;
    kg::pol_adi8(d, even.desc);
    EXPECT_EQ(bytes_of(short_dst), std::vector<uint8_t>(15, 0xEE));
}

// Arguments are source width and height, source pitch, destination pitch and destination size, in
// bytes apart from the first two. Each refused row breaks one condition of an accepted one. For
// the half x4 check a 4x4 source needs pitch 4 * 2 = 8 and size 8 * 2 = 16, so 15 is refused.
TEST(polarization_kernels, geometry_checks)
{
    struct check_case {
        img_pipe::geometry_check_fn check;
        int32_t w, h, sp, dp, ds;
        bool ok;
    };
    using namespace img_pipe;
    // In the last row the source pitch would have to be 0x40000000 * 2 = 0x80000000, above the
    // largest int32_t. Computed in 32 bits it would wrap to a negative number and seem to fit.
    const check_case cases[] = {
        {&check_geometry_x4_from_x1, 2, 2, 8, 2, 4, true},   {&check_geometry_x4_from_x1, 2, 2, 7, 2, 4, false},
        {&check_geometry_x4_from_x1, 2, 2, 8, 2, 3, false},  {&check_geometry_x4_from_x1, 3, 1, 12, 3, 3, true},
        {&check_geometry_half, 4, 4, 4, 2, 4, true},         {&check_geometry_half, 4, 3, 4, 2, 4, false},
        {&check_geometry_half, 4, 4, 3, 2, 4, false},        {&check_geometry_half, 4, 4, 4, 1, 4, false},
        {&check_geometry_half_x4, 4, 4, 4, 8, 16, true},     {&check_geometry_half_x4, 4, 4, 4, 8, 15, false},
        {&check_geometry_half_x4_b, 4, 4, 4, 8, 16, true},   {&check_geometry_half_x4_b, 0, 4, 4, 8, 16, false},
        {&check_geometry_half_x8, 4, 4, 8, 16, 32, true},    {&check_geometry_half_x8, 4, 4, 7, 16, 32, false},
        {&check_geometry_half_x8, 4, 4, 8, 15, 32, false},   {&check_geometry_half_x8, 0x40000000, 2, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, false},
    };
    for (const check_case& c : cases)
        EXPECT_EQ(c.check(c.w, c.h, c.sp, c.dp, c.ds), c.ok) << c.w << "x" << c.h << " " << c.sp << " " << c.dp
                                                              << " " << c.ds;
}

// The operation is looked up by formats and sizes, but the mode is read from the params on each
// call. One op therefore serves modes 2 and 3, even with a different destination format.
TEST(polarization_visualization, modes_2_3_4)
{
    mosaic src("P180", 4, 2, 1);
    src.cell(0, 0, {0, 0, 0, 200});
    src.cell(0, 1, {10, 40, 30, 20});
    const img_pipe::params_op op = kg::get_pol_visualization_op(key("ADI1", 2, 1), key("P180", 4, 2));
    ASSERT_NE(op, nullptr);
    img_pipe::transform_params p;
    p.polarization_mode = 2;
    guarded_buffer hsv(8);
    op(image("ADI1", 2, 1, hsv.data()), src.desc, &p);
    EXPECT_EQ(hsv.data()[0], 128);
    EXPECT_EQ(hsv.data()[1], 179);
    EXPECT_EQ(hsv.data()[2], 255);
    EXPECT_EQ(hsv.data()[3], 0);
    // Second cell {10, 40, 30, 20}: S1 = 20 - 10 = 10 and S2 = 40 - 30 = 10.
    EXPECT_EQ(hsv.data()[4], img_pipe::polarization_aolp8(10, 10));
    EXPECT_EQ(hsv.data()[6], 255);

    p.polarization_mode = 3;
    guarded_buffer minimum(2);
    op(image("Y800", 2, 1, minimum.data()), src.desc, &p);
    // Mode 3 gives the smallest of the four samples: 0 for the first cell, 10 for the second.
    EXPECT_EQ(bytes_of(minimum), (std::vector<uint8_t>{0, 10}));

    // Mode 4 on "ADI1" pixels: intensity minus its polarized part.
    const uint8_t adi[] = {0, 255, 200, 0, 0, 0, 200, 0, 0, 128, 100, 0};
    guarded_buffer adi_buf(sizeof(adi));
    std::memcpy(adi_buf.data(), adi, sizeof(adi));
    p.polarization_mode = 4;
    guarded_buffer unpolarized(3);
    const img_pipe::params_op op4 = kg::get_pol_visualization_op(key("Y800", 3, 1), key("ADI1", 3, 1));
    ASSERT_NE(op4, nullptr);
    op4(image("Y800", 3, 1, unpolarized.data()), image("ADI1", 3, 1, adi_buf.data()), &p);
    // Full degree leaves 0, degree 0 leaves the whole 200, and the third pixel gives 100 * (255 -
    // 128) / 255 = 49.8, rounded to 50.
    EXPECT_EQ(bytes_of(unpolarized), (std::vector<uint8_t>{0, 200, 50}));

    // Other modes, and modes on a source of the other kind, write nothing.
    guarded_buffer untouched(8, 0xEE);
    // Mode 4 is in this list because it needs ready-made ADI pixels, and op was chosen for a
    // mosaic source.
    for (int mode : {-1, 0, 1, 5, 4}) {
        p.polarization_mode = mode;
        op(image("ADI1", 2, 1, untouched.data()), src.desc, &p);
    }
    p.polarization_mode = 2;
    op4(image("ADI1", 2, 1, untouched.data()), image("ADI1", 3, 1, adi_buf.data()), &p);
    EXPECT_EQ(bytes_of(untouched), std::vector<uint8_t>(8, 0xEE));

    EXPECT_EQ(kg::get_pol_visualization_op(key("Y800", 2, 1), key("P116", 4, 2)), nullptr);
    EXPECT_NE(kg::get_pol_visualization_op(key("Y800", 2, 1), key("ADC1", 2, 1)), nullptr);
}

// Each output pixel is the angle, the three colours of p, the three colours of q and a zero. The
// colours turn from B, G, R into R, G, B, and the fourth source channel is dropped: the 99 and the
// 9 must not show up.
TEST(polarization_assembly, adc1_and_adc2)
{
    EXPECT_EQ(kg::get_pol_adi_rgb_op(key("ADI1", 1, 1)), nullptr);
    const img_pipe::adi_rgb_op op8 = kg::get_pol_adi_rgb_op(key("ADC1", 2, 1));
    ASSERT_NE(op8, nullptr);
    guarded_buffer a(2), p(8), q(8), dst(16);
    const uint8_t angles[] = {7, 8};
    const uint8_t pb[] = {1, 2, 3, 99, 4, 5, 6, 99};   // B G R A
    const uint8_t qb[] = {11, 12, 13, 99, 14, 15, 16, 99};
    std::memcpy(a.data(), angles, 2);
    std::memcpy(p.data(), pb, 8);
    std::memcpy(q.data(), qb, 8);
    op8(image("ADC1", 2, 1, dst.data()), image("Y800", 2, 1, a.data()), image("BGR4", 2, 1, p.data()),
        image("BGR4", 2, 1, q.data()));
    // First pixel: angle 7, then 1, 2, 3 reversed, then 11, 12, 13 reversed, then 0.
    EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{7, 3, 2, 1, 13, 12, 11, 0, 8, 6, 5, 4, 16, 15, 14, 0}));

    const img_pipe::adi_rgb_op op16 = kg::get_pol_adi_rgb_op(key("ADC2", 1, 1));
    ASSERT_NE(op16, nullptr);
    guarded_buffer a16(2), p16(8), q16(8), dst16(16);
    // One little-endian word, 0x1234. If the kernel treated it as two 8-bit angles or swapped the
    // bytes, the first two result bytes would differ.
    const uint8_t a16b[] = {0x34, 0x12};
    const uint8_t p16b[] = {1, 0, 2, 0, 3, 0, 9, 9};
    const uint8_t q16b[] = {4, 0, 5, 0, 6, 0, 9, 9};
    std::memcpy(a16.data(), a16b, 2);
    std::memcpy(p16.data(), p16b, 8);
    std::memcpy(q16.data(), q16b, 8);
    op16(image("ADC2", 1, 1, dst16.data()), image("Y16 ", 1, 1, a16.data()), image("RGB6", 1, 1, p16.data()),
         image("RGB6", 1, 1, q16.data()));
    EXPECT_EQ(bytes_of(dst16), (std::vector<uint8_t>{0x34, 0x12, 3, 0, 2, 0, 1, 0, 6, 0, 5, 0, 4, 0, 0, 0}));

    // Images of different sizes are not assembled.
    guarded_buffer untouched(16, 0xEE);
    // The angle image is one pixel wide while the others have two; reading on would leave its
    // single pixel.
    op8(image("ADC1", 2, 1, untouched.data()), image("Y800", 1, 1, a.data()), image("BGR4", 2, 1, p.data()),
        image("BGR4", 2, 1, q.data()));
    EXPECT_EQ(bytes_of(untouched), std::vector<uint8_t>(16, 0xEE));
}

// Uses the whole state and no direct kernel call, so the result also depends on the set offering
// the kernel for this pair of keys.
TEST(polarization_kernels, run_through_the_generic_set)
{
    img_pipe_test::generic_whole_and_striped states("pol-test");
    mosaic src("P180", 2, 2, 1);
    src.cell(0, 0, {0, 0, 0, 200});
    guarded_buffer dst(4);
    ASSERT_TRUE(img_pipe::functions::transform_image(*states.whole, image("ADI1", 1, 1, dst.data()), src.desc));
    EXPECT_EQ(bytes_of(dst), (std::vector<uint8_t>{128, 179, 100, 0}));
}

} // namespace
