// PWL decode table, decoders, decode kernels, white-balance tables, the
// float-to-8-bit operation and the PWL sampler.
#include "generic_kernel_test_support.h"

#include "guarded_buffer.h"
#include "img_pipe/auto_sample.h"
#include "img_pipe/generic_pwl_kernels.h"
#include "img_pipe/kernel_dispatch.h"
#include "img_pipe/pwl_decode.h"
#include "img_pipe/pwl_lut_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using img_pipe_test::fcc;
using img_pipe_test::image;
using img_pipe_test::key;
using orv_test::guarded_buffer;
namespace kg = img_pipe::kernels_generic;

// Linear values count in units of 2^-24. Integers up to 2^24 convert to float exactly and the
// power of two changes just the exponent, so results can be compared with EXPECT_EQ.
float lin(int64_t v)
{
    return static_cast<float>(v) * 0x1p-24f;
}

// Codes up to 240 are black. From 241 to 624 each code adds one unit (624 - 240 = 384), while from
// 1028 to 1029 the step is already 4 units. The last two codes give 0.99999994, the largest float
// below 1.
TEST(pwl_decode, knee_codes)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    struct decode_case {
        int code;
        float value;
    } cases[] = {
        {0, 0.0f},           {240, 0.0f},         {241, lin(1)},        {624, lin(384)},
        {1028, lin(1596)},   {1029, lin(1600)},   {4093, lin(16767534)}, {4094, 0.99999994f},
        {4095, 0.99999994f},
    };
    for (const decode_case& c : cases)
        EXPECT_EQ(t[static_cast<std::size_t>(c.code)], c.value) << "code " << c.code;
    // The knees are taken as they are: the segment before 2655 ends 358 linear
    // units above the next knee's base, so the curve steps down once there.
    EXPECT_EQ(t[2654], lin(1500358));
    EXPECT_EQ(t[2655], lin(1500000));
}

// Each thread writes its own element, and seen is never resized while they run. i is captured by
// value, because the loop variable changes before a thread may get to read it.
TEST(pwl_decode, concurrent_first_use_sees_one_finished_table)
{
    std::vector<const img_pipe::pwl_table*> seen(8);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &img_pipe::pwl_decode_table(); });
    }
    for (const img_pipe::pwl_table* t : seen) {
        EXPECT_EQ(t, seen.front());
        // The value is read as well as the address, since a thread could be handed the right
        // pointer to a table still being filled.
        EXPECT_EQ((*t)[1028], lin(1596));
    }
}

// The three layouts differ in where the 12 code bits sit: the low bits of a word, the high bits of
// a word, or packed two to three bytes. The second argument counts samples, not bytes.
TEST(pwl_decode, sample_decoders_and_high_bits_of_pwl2)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    // Words 0x0404 (code 1028), 0xF404 (bits 12-15 set: still code 1028), 0x4040 (PWL3 code 1028).
    const uint8_t words[] = {0x04, 0x04, 0x04, 0xF4, 0x40, 0x40};
    EXPECT_EQ(img_pipe::pwl_decode_low12(words, 0), t[1028]);
    EXPECT_EQ(img_pipe::pwl_decode_low12(words, 1), t[1028]);
    EXPECT_EQ(img_pipe::pwl_decode_high12(words, 2), t[1028]);
    EXPECT_EQ(img_pipe::pwl_code_low12(0xFFFF), 0x0FFF);
    // Packed pair 0x404, 0x271: bytes 0x40, 0x27, 0x14.
    const uint8_t packed[] = {0x40, 0x27, 0x14};
    // The first two bytes hold the upper 8 bits of each code. The third holds the low nibbles,
    // with that of the first sample in its lower half: 0x40 and 4 make 0x404, 0x27 and 1 make
    // 0x271.
    EXPECT_EQ(img_pipe::pwl_decode_packed12(packed, 0), t[0x404]);
    EXPECT_EQ(img_pipe::pwl_decode_packed12(packed, 1), t[0x271]);
}

// Rows of little-endian words at the end of a guarded buffer.
struct word_image {
    // The words fill the buffer from its start without regard to pitch, so they line up with rows
    // when a row has no padding. There must not be more words than the image holds. buffer is
    // declared first because desc points into it.
    word_image(const char* f, int32_t w, int32_t h, const std::vector<uint16_t>& words)
        : buffer(static_cast<std::size_t>(img_pipe::img_size(fcc(f), w, h))), desc(image(f, w, h, buffer.data()))
    {
        // Split by hand, so the layout is little-endian on any host.
        for (std::size_t i = 0; i < words.size(); ++i) {
            buffer.data()[2 * i] = static_cast<uint8_t>(words[i]);
            buffer.data()[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
        }
    }
    guarded_buffer buffer;
    img::img_descriptor desc;
};

// Copied with memcpy, as the byte buffer need not be aligned for float and must not be read
// through a float pointer.
std::vector<float> floats_of(const guarded_buffer& b)
{
    std::vector<float> out(b.size() / 4);
    std::memcpy(out.data(), b.data(), out.size() * 4);
    return out;
}

// The three sources carry the same six codes, so one expected row serves them: PWL2 with clean
// words, PWL3 with the code shifted up, and PWL2 with extra high bits.
TEST(pwl_kernels, plain_decode_of_each_form)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    // 3x2 with codes 624, 1028, 1029 / 4095, 0, 241.
    const std::vector<uint16_t> codes{624, 1028, 1029, 4095, 0, 241};
    std::vector<uint16_t> high;
    for (uint16_t c : codes)
        high.push_back(static_cast<uint16_t>(c << 4 | 0xF)); // low nibble is not part of the code
    // 0xA000 sets bits 13 and 15, above the 12 code bits; without the mask the index would run
    // past the 4096 entries.
    std::vector<uint16_t> low_with_junk;
    for (uint16_t c : codes)
        low_with_junk.push_back(static_cast<uint16_t>(c | 0xA000));
    for (const auto& [format, words] :
         {std::pair{"PWL2", codes}, std::pair{"PWL3", high}, std::pair{"PWL2", low_with_junk}}) {
        word_image src(format, 3, 2, words);
        guarded_buffer dst(static_cast<std::size_t>(img_pipe::img_size(fcc("RGf0"), 3, 2)));
        kg::pwl_to_float(image("RGf0", 3, 2, dst.data()), src.desc);
        const std::vector<float> out = floats_of(dst);
        for (std::size_t i = 0; i < codes.size(); ++i)
            EXPECT_EQ(out[i], t[codes[i]]) << format << " sample " << i;
    }
}

// An odd last sample has 8 of its 12 bits in the row, so its low nibble counts as 0 and 0x9C
// becomes code 0x9C0. Reading the usual nibble at byte 3 + 2 = 5 would take 0x27 from the next
// row, giving 0x9C7, and in the last row would leave the buffer.
TEST(pwl_kernels, packed_rows_and_an_odd_final_sample)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    // Width 3: one whole group (codes 0x404, 0x271) and the first byte of the next (0x9C).
    // The row is 4 bytes long; the final sample's low nibble would lie past it.
    const int32_t w = 3;
    const int32_t h = 2;
    guarded_buffer src(static_cast<std::size_t>(img_pipe::img_size(fcc("PWL1"), w, h)));
    // 3 samples of 12 bits are 4.5 bytes, of which the row keeps 4; two rows make 8. The literal
    // rows below rely on this.
    ASSERT_EQ(src.size(), 8u);
    const uint8_t rows[] = {0x40, 0x27, 0x14, 0x9C, 0x40, 0x27, 0x14, 0x9C};
    std::memcpy(src.data(), rows, sizeof(rows));
    guarded_buffer dst(static_cast<std::size_t>(img_pipe::img_size(fcc("RGf0"), w, h)));
    kg::pwl_to_float(image("RGf0", w, h, dst.data()), image("PWL1", w, h, src.data()));
    const std::vector<float> out = floats_of(dst);
    for (int32_t y = 0; y < h; ++y) {
        EXPECT_EQ(out[static_cast<std::size_t>(y * w + 0)], t[0x404]);
        EXPECT_EQ(out[static_cast<std::size_t>(y * w + 1)], t[0x271]);
        EXPECT_EQ(out[static_cast<std::size_t>(y * w + 2)], t[0x9C0]);
    }
}

// Gains are chosen by cell position: red and green alternate on even rows, second green and blue
// on odd ones. All samples share one code, so differences in the result come from the gains alone.
TEST(pwl_kernels, decode_with_white_balance)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    // Find a code that decodes to 0.5 or just below: the test takes what the table gives.
    uint16_t half = 0;
    for (uint16_t c = 0; c < 4096; ++c)
        if (t[c] <= 0.5f)
            half = c;
    // v is close to 0.5, so the red gain 4 passes 1.0 and is clamped, the second green gain 2 ends
    // just at or below 1.0, and blue is halved.
    const float v = t[half];
    // 3x3: row 0 R G R, row 1 G2 B G2, row 2 (odd final row) like row 0.
    word_image src("PWL2", 3, 3, std::vector<uint16_t>(9, half));
    guarded_buffer dst(static_cast<std::size_t>(img_pipe::img_size(fcc("RGf0"), 3, 3)));
    img_pipe::transform_params p;
    p.wb_enable = 1;
    p.wb_gains[0] = 4.0f; // red
    p.wb_gains[1] = 1.0f; // green
    p.wb_gains[2] = 0.5f; // blue
    p.wb_gains[3] = 2.0f; // second green
    const img_pipe::image_key dk = key("RGf0", 3, 3);
    const img_pipe::image_key sk = key("PWL2", 3, 3);
    // The same lookup result serves both calls below, with and without balance: wb_enable is read
    // at run time and is no part of the key.
    const img_pipe::matrix_op decode = kg::pwl_to_float_param_lookup(&dk, &sk);
    ASSERT_NE(decode, nullptr);
    decode(image("RGf0", 3, 3, dst.data()), src.desc, p);
    const std::vector<float> out = floats_of(dst);
    const float r = std::min(1.0f, 4.0f * v);
    const float g2 = std::min(1.0f, 2.0f * v);
    const std::vector<float> expected{r, v, r, g2, 0.5f * v, g2, r, v, r};
    EXPECT_EQ(out, expected);
    EXPECT_EQ(r, 1.0f);

    // Without wb_enable the gains are ignored.
    p.wb_enable = 0;
    decode(image("RGf0", 3, 3, dst.data()), src.desc, p);
    EXPECT_EQ(floats_of(dst), std::vector<float>(9, v));
}

// The mosaic has a fixed red-first phase, so RGf0 and RGGB are offered as destinations while BGf0
// and BA81 are not. RG16 is refused as a source because its samples are not PWL codes.
TEST(pwl_kernels, lookups_accept_equal_sizes_and_pwl_sources_only)
{
    struct lookup_case {
        const char* dst;
        const char* src;
        int32_t dst_w;
        bool to_float;
        bool to_bayer8;
    } cases[] = {
        {"RGf0", "PWL1", 4, true, false}, {"RGf0", "PWL2", 4, true, false}, {"RGf0", "PWL3", 4, true, false},
        {"RGGB", "PWL1", 4, false, true}, {"RGGB", "PWL3", 4, false, true}, {"RGf0", "PWL2", 2, false, false},
        {"RGGB", "PWL2", 2, false, false}, {"BGf0", "PWL2", 4, false, false}, {"RGf0", "RG16", 4, false, false},
        {"BA81", "PWL2", 4, false, false},
    };
    for (const lookup_case& c : cases) {
        const img_pipe::image_key dk = key(c.dst, c.dst_w, 4);
        const img_pipe::image_key sk = key(c.src, 4, 4);
        EXPECT_EQ(kg::pwl_to_float_param_lookup(&dk, &sk) != nullptr, c.to_float) << c.src << "->" << c.dst;
        EXPECT_EQ(kg::pwl_to_bayer8_param_lookup(&dk, &sk) != nullptr, c.to_bayer8) << c.src << "->" << c.dst;
    }
}

TEST(pwl_lut_block, tables_fold_gain_and_level_and_rebuild_only_on_a_new_key)
{
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    auto block = std::make_unique<img_pipe::pwl_lut_block>();
    // Valid gains are clamped to 0 to 4, so -1 matches no key and the first update is sure to
    // build the tables.
    EXPECT_EQ(block->gains[0], -1.0f);
    const float ones[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    block->update(0.0f, true, ones);
    // An entry is value * gain * 255 + 0.5, cut to an integer, which rounds to nearest. fma rounds
    // once, so the same call is needed here to get the same byte.
    for (int c : {0, 624, 1028, 2000, 3000, 4095})
        EXPECT_EQ(block->tables[0][c], static_cast<uint8_t>(std::fma(t[static_cast<std::size_t>(c)], 255.0f, 0.5f)))
            << c;
    // 6 dB roughly doubles, saturating at 255.
    auto louder = std::make_unique<img_pipe::pwl_lut_block>();
    // 6 dB is a factor of 10^(6/20) = 1.995. An entry of 129 comes from at least 128.5, and 128.5
    // * 1.995 = 256.4 saturates. Entries from 120 to 128 are left out, as they lie around that
    // limit.
    louder->update(6.0f, true, ones);
    int doubled = 0;
    for (int c = 0; c < 4096; ++c) {
        const int base = block->tables[1][c];
        const int six = louder->tables[1][c];
        if (base >= 20 && base < 120) {
            EXPECT_NEAR(six, 2 * base, 2) << c;
            ++doubled;
        } else if (base >= 129) {
            EXPECT_EQ(six, 255) << c;
        }
    }
    // Shows that the branch above was taken at all; with no entry between 20 and 119 the loop
    // would pass without testing the factor.
    EXPECT_GT(doubled, 0);

    // Gains clamped to [0, 4]: 5 and 4.5 are the same key; a planted byte survives.
    const float five[4] = {5.0f, 1.0f, 0.25f, 1.0f};
    // The key is compared after clamping, otherwise 5 and 4.5 would differ and rebuild identical
    // tables.
    block->update(0.0f, true, five);
    EXPECT_EQ(block->gains[0], 4.0f);
    EXPECT_EQ(block->tables[2][4095], static_cast<uint8_t>(std::fma(0.99999994f, 0.25f * 255.0f, 0.5f)));
    // Code 100 decodes to 0, so a rebuild would overwrite this byte with 0. As long as 0x5A is
    // there, no rebuild has happened.
    block->tables[0][100] = 0x5A;
    const float four_and_half[4] = {4.5f, 1.0f, 0.25f, 1.0f};
    block->update(0.0f, true, four_and_half);
    EXPECT_EQ(block->tables[0][100], 0x5A);
    block->update(0.0f, true, five);
    EXPECT_EQ(block->tables[0][100], 0x5A);
    // Disabled: all gains 1.0, whatever is passed; a new key rebuilds.
    block->update(0.0f, false, five);
    // The effective gains turned from 4, 1, 0.25, 1 to four times 1, so the planted byte is gone.
    EXPECT_EQ(block->enabled, 0);
    EXPECT_EQ(block->gains[0], 1.0f);
    EXPECT_EQ(block->tables[0][100], 0);
    // A gain that is not a number counts as 0.
    const float nan_gain[4] = {std::nanf(""), 1.0f, 1.0f, 1.0f};
    // NaN equals nothing, itself included. Kept as it is, it would never match the stored key and
    // its cast to a byte would be undefined; as 0 it simply makes the red table black.
    block->update(0.0f, true, nan_gain);
    EXPECT_EQ(block->tables[0][4095], 0);
}

// Table index and cell position are paired here: 0 and 1 alternate on even rows, 3 and 2 on odd
// ones.
TEST(pwl_kernels, decode_to_bayer8_reads_the_colour_tables)
{
    auto block = std::make_unique<img_pipe::pwl_lut_block>();
    const float gains[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    block->update(0.0f, true, gains);
    // Code 7 would decode to 0 in any table, so the planted 10 to 13 show both which table was
    // read and that the op takes the bytes from it instead of computing them.
    block->tables[0][7] = 10; // R
    block->tables[1][7] = 11; // G
    block->tables[2][7] = 12; // B
    block->tables[3][7] = 13; // second G
    word_image src("PWL2", 3, 3, std::vector<uint16_t>(9, 7));
    guarded_buffer dst(9);
    const img_pipe::image_key dk = key("RGGB", 3, 3);
    const img_pipe::image_key sk = key("PWL2", 3, 3);
    const img_pipe::matrix_op op = kg::pwl_to_bayer8_param_lookup(&dk, &sk);
    ASSERT_NE(op, nullptr);
    img_pipe::transform_params p;
    op(image("RGGB", 3, 3, dst.data()), src.desc, p); // no tables: nothing written
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()), std::vector<uint8_t>(9, 0));
    // The params hold a plain pointer and do not own the tables; block has to outlive the call.
    p.wb_lut = block.get();
    op(image("RGGB", 3, 3, dst.data()), src.desc, p);
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
              (std::vector<uint8_t>{10, 11, 10, 13, 12, 13, 10, 11, 10}));
}

// The 8-bit destination must have the same mosaic phase as the float source, or be its
// single-channel or raw counterpart. No pixel is moved or recoloured, so RGf0 to BA81 is not
// offered, nor is a pair of different sizes.
TEST(pwl_kernels, float_to_8bit_pairs_and_values)
{
    struct pair_case {
        const char* src;
        const char* dst;
        bool offered;
    } pairs[] = {
        {"RGf0", "RGGB", true}, {"GBf0", "GBRG", true},  {"BGf0", "BA81", true},  {"BAf0", "GRBG", true},
        {"MONf", "Y800", true}, {"RAWf", "RAW1", true},  {"RGf0", "BA81", false}, {"MONf", "RGGB", false},
        {"PWL2", "RGGB", false},
    };
    for (const pair_case& c : pairs)
        EXPECT_EQ(kg::get_pwl_to_8bit_op(key(c.dst, 4, 2), key(c.src, 4, 2)) != nullptr, c.offered)
            << c.src << "->" << c.dst;
    EXPECT_EQ(kg::get_pwl_to_8bit_op(key("Y800", 4, 2), key("MONf", 4, 4)), nullptr);

    const img_pipe::params_op op = kg::get_pwl_to_8bit_op(key("Y800", 6, 1), key("MONf", 6, 1));
    ASSERT_NE(op, nullptr);
    // 0.5 gives 127.5 + 0.5 = 128. Negative values and NaN must end at 0 and 1e30 at 255, so the
    // limits have to be applied before the cast to a byte, which is undefined for values out of
    // range.
    const float in[6] = {0.0f, 0.5f, 1.0f, -0.25f, std::nanf(""), 1e30f};
    guarded_buffer src(sizeof(in));
    std::memcpy(src.data(), in, sizeof(in));
    guarded_buffer dst(6);
    img_pipe::transform_params p;
    p.pwl_level = 0.0f;
    op(image("Y800", 6, 1, dst.data()), image("MONf", 6, 1, src.data()), &p);
    EXPECT_EQ(std::vector<uint8_t>(dst.bytes().begin(), dst.bytes().end()),
              (std::vector<uint8_t>{0, 128, 255, 0, 0, 255}));
    p.pwl_level = 6.0f;
    op(image("Y800", 6, 1, dst.data()), image("MONf", 6, 1, src.data()), &p);
    // 0.5 * 1.995 * 255 + 0.5 = 254.9, cut to 254.
    EXPECT_EQ(dst.data()[1], 254); // 0.5 at 10^(6/20) = 1.995 times 255
    EXPECT_EQ(dst.data()[2], 255);
}

// The striped state splits the image into row ranges and must give the same output as the whole
// one. That holds for plain decoding on any split, but the balanced forms choose gain or table by
// row parity, so a stripe starting on an odd row would swap the colours.
TEST(pwl_kernels, table_rows_run_through_the_state_whole_and_striped)
{
    img_pipe_test::generic_whole_and_striped states("pwl-test");
    const int32_t w = 34;
    const int32_t h = 300;
    std::vector<uint16_t> words(static_cast<std::size_t>(w * h));
    // The words use all 16 bits, so PWL2 gets set bits above its code and PWL3 set bits below it;
    // neither may change the result.
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>((i * 37) & 0xFFFF);
    for (const char* format : {"PWL2", "PWL3"}) {
        word_image src(format, w, h, words);
        guarded_buffer whole(static_cast<std::size_t>(img_pipe::img_size(fcc("RGf0"), w, h)));
        guarded_buffer striped(whole.size());
        ASSERT_TRUE(img_pipe::functions::transform_image(*states.whole, image("RGf0", w, h, whole.data()), src.desc));
        ASSERT_TRUE(
            img_pipe::functions::transform_image(*states.striped, image("RGf0", w, h, striped.data()), src.desc));
        EXPECT_EQ(floats_of(whole), floats_of(striped)) << format;
        // The parameterised decode with white balance stripes the same way.
        img_pipe::transform_params p;
        p.wb_enable = 1;
        p.wb_gains[0] = 1.5f;
        p.wb_gains[2] = 0.75f;
        ASSERT_TRUE(
            img_pipe::functions::transform_image(*states.whole, image("RGf0", w, h, whole.data()), src.desc, p));
        ASSERT_TRUE(
            img_pipe::functions::transform_image(*states.striped, image("RGf0", w, h, striped.data()), src.desc, p));
        EXPECT_EQ(floats_of(whole), floats_of(striped)) << format;
        // The 8-bit decode reads its tables by row parity; stripes start on even rows.
        const img_pipe::pwl_lut_block* tables = states.whole->set_whitebalance_lut(6.0f, true, p.wb_gains);
        // Both states read this one block, which belongs to the whole state. A difference between
        // the outputs can then come from the striping, not from two table builds.
        p.wb_lut = tables;
        guarded_buffer whole8(static_cast<std::size_t>(w * h));
        guarded_buffer striped8(whole8.size());
        ASSERT_TRUE(
            img_pipe::functions::transform_image(*states.whole, image("RGGB", w, h, whole8.data()), src.desc, p));
        ASSERT_TRUE(
            img_pipe::functions::transform_image(*states.striped, image("RGGB", w, h, striped8.data()), src.desc, p));
        EXPECT_TRUE(std::equal(whole8.bytes().begin(), whole8.bytes().end(), striped8.bytes().begin())) << format;
        const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
        const uint16_t first = src.buffer.data()[0] | src.buffer.data()[1] << 8;
        // PWL3 keeps its code in the upper 12 bits, PWL2 in the lower 12.
        const uint16_t code = fcc(format) == fcc("PWL3") ? first >> 4 : first & 0x0FFF;
        EXPECT_EQ(whole8.data()[0], tables->tables[0][code]);
        // The level becomes a factor through exp(dB * 0.05 * ln 10), which equals 10^(dB / 20); 6
        // dB with the red gain 1.5 gives about 2.99.
        EXPECT_EQ(tables->tables[0][code],
                  std::min(255, static_cast<int>(std::fma(t[code], 1.5f * 255.0f * std::exp(6.0f * 0.05f * 2.3025851f), 0.5f))));
    }
}

// The returned pointer refers to a member of the state's lut context, so callers must not free it
// and it is valid while the state lives. A later call with other gains changes the tables behind
// the same address.
TEST(pwl_state, white_balance_tables_live_in_the_lut_context)
{
    img_pipe::transform_state_create_params params;
    auto state = img_pipe::create_transform_state(params);
    const float gains[4] = {2.0f, 1.0f, 1.0f, 1.0f};
    const img_pipe::pwl_lut_block* block = state->set_whitebalance_lut(0.0f, true, gains);
    EXPECT_EQ(block, &state->lut().pwl_whitebalance);
    EXPECT_EQ(block->gains[0], 2.0f);
    EXPECT_EQ(state->set_whitebalance_lut(0.0f, true, gains), block);
}

// Each colour has one code across the image, so the expected sample does not depend on where the
// grid falls. A sample on an odd cell that ignored the phase would mix up red, green and blue,
// whose values lie far apart.
TEST(pwl_sampler, samples_are_decoded_values_with_phase_rg)
{
    // 82x62 "PWL2": R cells code 1028, greens 624, B 4095; the grid lands on even and odd cells.
    const int32_t w = 82;
    const int32_t h = 62;
    const img_pipe::pwl_table& t = img_pipe::pwl_decode_table();
    for (const char* format : {"PWL2", "PWL3", "PWL1"}) {
        guarded_buffer buf(static_cast<std::size_t>(img_pipe::img_size(fcc(format), w, h)));
        const img::img_descriptor img = image(format, w, h, buf.data());
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = buf.data() + static_cast<std::ptrdiff_t>(y) * img.planes[0].pitch;
            for (int32_t x = 0; x < w; ++x) {
                const uint16_t code = (y & 1) == 0 ? ((x & 1) == 0 ? 1028 : 624) : ((x & 1) == 0 ? 624 : 4095);
                if (fcc(format) == fcc("PWL1")) {
                    // Two samples share three bytes: the upper 8 bits go to byte 0 or 1, the low
                    // nibble to one half of byte 2. The other half is kept, as it belongs to the
                    // neighbour. Codes 0x404 and 0x270 end as 0x40, 0x27, 0x04.
                    uint8_t* g = row + (x / 2) * 3;
                    g[x & 1] = static_cast<uint8_t>(code >> 4);
                    g[2] = static_cast<uint8_t>((x & 1) == 0 ? (g[2] & 0xF0) | (code & 0xF)
                                                             : (g[2] & 0x0F) | (code & 0xF) << 4);
                } else {
                    const uint16_t word = fcc(format) == fcc("PWL3") ? static_cast<uint16_t>(code << 4) : code;
                    row[2 * x] = static_cast<uint8_t>(word);
                    row[2 * x + 1] = static_cast<uint8_t>(word >> 8);
                }
            }
        }
        auto set = std::make_unique<auto_alg::sample_set>();
        ASSERT_TRUE(auto_alg::auto_sample_by_img(img, *set, 1500)) << format;
        // samples_float fits this kind of set only, so the kind is checked before the samples are
        // read.
        EXPECT_EQ(set->kind, auto_alg::sample_set::kind_float);
        // Guards against an empty set, with which the loop below would pass without comparing
        // anything.
        ASSERT_GT(set->count, 100);
        for (int32_t i = 0; i < set->count; ++i) {
            const auto& s = set->samples_float()[i];
            EXPECT_EQ(s.r, t[1028]) << format << " sample " << i;
            // A sample's green is the mean of the two greens of its cell; both are code 624 here,
            // and the expression repeats the arithmetic to get the same float.
            EXPECT_EQ(s.g, (t[624] + t[624]) * 0.5f) << format << " sample " << i;
            EXPECT_EQ(s.b, t[4095]) << format << " sample " << i;
        }
    }
}

} // namespace
