// Bit fields of masked registers: bounds from the element, masks and shifts
// by byte order, refusal of fields the register cannot hold, and the read and
// merge of a field's bits.
#include "genicam_parser/impl/bit_field.h"

#include "support/byte_orders.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>

namespace {

using namespace GenICam;
using namespace GenICam::impl;

using genicam_test::big;
using genicam_test::little;

// The bounds are written as lsb, then msb, and their order depends on the byte order: big-endian
// rows have the larger number first. The length is in bytes.
struct mask_case {
    const char* name;
    Endianess_t endianess;
    std::uint64_t length;
    bit_range bounds;
    std::uint64_t mask;
    std::uint64_t shift;
};

class bit_field_layout : public ::testing::TestWithParam<mask_case> {};

TEST_P(bit_field_layout, mask_and_shift)
{
    const auto& row = GetParam();
    const auto field = make_bit_field(row.endianess, row.length, row.bounds);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->mask, row.mask);
    EXPECT_EQ(field->shift, row.shift);
}

// Little-endian registers count bits from the lowest, so the shift is the lsb itself. Big-endian
// ones count from the top, so the shift is the highest bit number minus the lsb: 31 - 31 = 0 for
// {31, 24}, 31 - 0 = 31 for bit 0, and 15 - 15 = 0 in two bytes. The 64-bit row matters because
// shifting a 64-bit integer by 64 is undefined in C++, so its mask needs care.
INSTANTIATE_TEST_SUITE_P(
    bit_fields, bit_field_layout,
    ::testing::Values(mask_case{"big_lsb31_msb24_is_low_byte", big, 4, {31, 24}, 0xFF, 0},
                      mask_case{"little_lsb8_msb15", little, 4, {8, 15}, 0xFF00, 8},
                      mask_case{"little_bit3", little, 4, {3, 3}, 0x8, 3},
                      mask_case{"big_bit0_is_top_bit", big, 4, {0, 0}, 0x80000000, 31},
                      mask_case{"big_two_bytes_lsb15_msb8", big, 2, {15, 8}, 0xFF, 0},
                      mask_case{"little_nibble", little, 4, {4, 7}, 0xF0, 4},
                      mask_case{"whole_64_bits", little, 8, {0, 63}, ~std::uint64_t{0}, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct refused_case {
    const char* name;
    Endianess_t endianess;
    std::uint64_t length;
    bit_range bounds;
};

class bit_field_refused : public ::testing::TestWithParam<refused_case> {};

TEST_P(bit_field_refused, has_no_field)
{
    const auto& row = GetParam();
    EXPECT_FALSE(make_bit_field(row.endianess, row.length, row.bounds));
}

// Two bytes hold bits 0 to 15, so 16 is refused in either byte order. The huge bound would wrap to
// 0 if the check added 1 to it. Little-endian needs lsb <= msb and big-endian the reverse. Lengths
// 0 and 9 are refused even for bit 0, which would fit nine bytes.
INSTANTIATE_TEST_SUITE_P(
    bit_fields, bit_field_refused,
    ::testing::Values(refused_case{"little_msb_beyond_width", little, 2, {0, 16}},
                      refused_case{"big_lsb_beyond_width", big, 2, {16, 8}},
                      refused_case{"little_bit_64_of_8_bytes", little, 8, {64, 64}},
                      refused_case{"huge_bound", little, 4, {0, 0xFFFFFFFFFFFFFFFF}},
                      refused_case{"little_inverted_bounds", little, 4, {7, 4}},
                      refused_case{"big_inverted_bounds", big, 4, {24, 31}},
                      refused_case{"length_zero", little, 0, {0, 0}},
                      refused_case{"length_nine", little, 9, {0, 0}}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A has both forms and Bit takes precedence. C lacks an MSB, which then reads as 0. D reaches bit
// 40 while four bytes end at bit 31, so no field is made and the refusal is logged once.
TEST(bit_field_element, reads_bit_or_lsb_and_msb_and_logs_refusal)
{
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string(R"(<r>
        <MaskedIntReg Name="A"><Bit>5</Bit><LSB>1</LSB><MSB>2</MSB></MaskedIntReg>
        <MaskedIntReg Name="B"><LSB>1</LSB><MSB>2</MSB></MaskedIntReg>
        <MaskedIntReg Name="C"><LSB>1</LSB></MaskedIntReg>
        <MaskedIntReg Name="D"><LSB>0</LSB><MSB>40</MSB></MaskedIntReg></r>)"));
    const auto root = xml.child("r");
    auto at = [&](const char* name) { return root.find_child_by_attribute("Name", name); };
    EXPECT_EQ(get_element_lsb_msb(at("A")).lsb, 5U) << "Bit wins";
    EXPECT_EQ(get_element_lsb_msb(at("B")).msb, 2U);
    EXPECT_EQ(get_element_lsb_msb(at("C")).msb, 0U) << "LSB alone counts as bit 0";

    genicam_test::log_capture log;
    EXPECT_FALSE(make_bit_field(at("D"), little, 4));
    ASSERT_EQ(log.messages().size(), 1U);
    EXPECT_EQ(log.messages()[0], "MaskedIntReg ('D'). Bit field LSB=0 MSB=40 does not fit a 4-byte LittleEndian "
                                 "register.");
}

// The second argument of extract_bit_field is true for unsigned. The nibble of 0x12345678 is 7;
// inserting 0xA replaces only that digit, and 0x1A5 is cut to its low four bits, 5. Read as
// signed, 0x80 gives 8, whose top bit is set, hence 8 - 16 = -8.
TEST(bit_field_value, extract_and_insert_keep_other_bits)
{
    const bit_field nibble{0xF0, 4};
    EXPECT_EQ(extract_bit_field(nibble, true, 0x12345678), 7);
    EXPECT_EQ(insert_bit_field(nibble, 0xA, 0x12345678), 0x123456A8U);
    EXPECT_EQ(insert_bit_field(nibble, 0x1A5, 0x12345678), 0x12345658U) << "bits beyond the field are dropped";
    EXPECT_EQ(extract_bit_field(nibble, false, 0x80), -8) << "signed fields extend from their top bit";

    // A one-bit field is its own sign bit, so when signed it can only be 0 or -1.
    const bit_field one_bit{0x8, 3};
    EXPECT_EQ(extract_bit_field(one_bit, false, 0x8), -1);
    EXPECT_EQ(extract_bit_field(one_bit, true, 0x8), 1);
    EXPECT_EQ(one_bit.width(), 1U);

    // Bit 63 is the edge of the 64-bit value: the insert must reach it, and the signed read must
    // still come out as -1.
    const bit_field top{0x8000000000000000, 63};
    EXPECT_EQ(insert_bit_field(top, 1, 0), 0x8000000000000000U);
    EXPECT_EQ(extract_bit_field(top, false, 0x8000000000000000), -1);
}

} // namespace
