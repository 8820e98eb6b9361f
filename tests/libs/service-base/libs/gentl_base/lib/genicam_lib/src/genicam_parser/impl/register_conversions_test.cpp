// Register bytes to numbers and back, by byte order and sign, and the value
// range of fields of a given width.
#include "genicam_parser/impl/register_conversions.h"

#include "support/byte_orders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using namespace GenICam;
using namespace GenICam::impl;

using genicam_test::big;
using genicam_test::little;

// Checks the conversions between register bytes and 64-bit numbers in both byte orders, along with
// the helpers for sign extension and field ranges. Expected bytes are spelled out through
// bytes_of, so they do not depend on the functions under test. The round trips then join both
// directions, which catches a mismatch between writing and reading at widths the tables leave out.
std::vector<std::byte> bytes_of(std::initializer_list<int> values)
{
    std::vector<std::byte> result;
    for (int value : values) {
        result.push_back(static_cast<std::byte>(value));
    }
    return result;
}

// The expected value is signed even for unsigned rows: an unsigned 8-byte pattern with its top bit
// set is stated as the negative number with the same bits.
struct to_number_case {
    const char* name;
    std::vector<std::byte> bytes;
    Endianess_t endianess;
    bool is_signed;
    std::int64_t expected;
};

class bytes_to_number : public ::testing::TestWithParam<to_number_case> {};

TEST_P(bytes_to_number, reads_by_order_and_sign)
{
    const auto& row = GetParam();
    EXPECT_EQ(bytes_to_int64(row.endianess, row.bytes, row.is_signed), row.expected);
    // Signed rows are left out because bytes_to_uint64 takes no sign: FF FE in big order gives
    // 65534 there, while -2 cast to unsigned would be 2^64 - 2.
    if (!row.is_signed) {
        EXPECT_EQ(bytes_to_uint64(row.endianess, row.bytes), static_cast<std::uint64_t>(row.expected));
    }
}

// FF FE is 0xFFFE = 65534 in big order, and 65534 - 65536 = -2 when signed. In little order it is
// 0xFEFF = 65279, or -257. Three bytes show that the sign comes from the top bit of the width
// given, not of a 4-byte word.
INSTANTIATE_TEST_SUITE_P(
    conversions, bytes_to_number,
    ::testing::Values(
        to_number_case{"big_signed_ff_fe", bytes_of({0xFF, 0xFE}), big, true, -2},
        to_number_case{"big_unsigned_ff_fe", bytes_of({0xFF, 0xFE}), big, false, 65534},
        to_number_case{"little_signed_ff_fe", bytes_of({0xFF, 0xFE}), little, true, -257},
        to_number_case{"little_unsigned_ff_fe", bytes_of({0xFF, 0xFE}), little, false, 65279},
        to_number_case{"one_byte_signed", bytes_of({0x80}), little, true, -128},
        to_number_case{"three_bytes_positive", bytes_of({0x01, 0x02, 0x7F}), little, true, 0x7F0201},
        to_number_case{"eight_bytes_signed", bytes_of({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), big,
                       true, -1},
        to_number_case{"eight_bytes_unsigned_keeps_pattern", bytes_of({0x80, 0, 0, 0, 0, 0, 0, 0}), big, false,
                       std::numeric_limits<std::int64_t>::min()},
        to_number_case{"empty_is_zero", {}, big, true, 0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(number_to_bytes, writes_the_low_bytes_in_register_order)
{
    // Three bytes for a four-byte value: the highest byte, 0x01, is dropped in either order.
    std::array<std::byte, 3> three{};
    uint64_to_bytes(little, 0x01020304, three);
    EXPECT_EQ(std::vector<std::byte>(three.begin(), three.end()), bytes_of({0x04, 0x03, 0x02}));
    uint64_to_bytes(big, 0x01020304, three);
    EXPECT_EQ(std::vector<std::byte>(three.begin(), three.end()), bytes_of({0x02, 0x03, 0x04}));

    // Round trips at every width and both orders, a negative value included.
    for (std::size_t length = 1; length <= 8; ++length) {
        for (Endianess_t order : {little, big}) {
            std::vector<std::byte> buffer(length);
            // The buffer's size sets the width. -5 ends in 0xFB, so even one byte carries its
            // sign, and reading it back as signed restores -5 at every length.
            uint64_to_bytes(order, static_cast<std::uint64_t>(-5), buffer);
            EXPECT_EQ(bytes_to_int64(order, buffer, true), -5) << length;
        }
    }
}

TEST(number_to_bytes, floats_and_doubles_follow_the_byte_order)
{
    const auto single = float_to_bytes(big, 1.0F);
    EXPECT_EQ(std::vector<std::byte>(single.begin(), single.end()), bytes_of({0x3F, 0x80, 0x00, 0x00}));
    // The same function takes 4 and 8 bytes, so the length decides between single and double. 1.0
    // and -2.5 are exact in single precision, which allows comparing with ==.
    EXPECT_EQ(bytes_to_double(big, single), 1.0);
    const auto reversed = float_to_bytes(little, -2.5F);
    EXPECT_EQ(bytes_to_double(little, reversed), -2.5);

    const auto whole = double_to_bytes(big, 1.0);
    EXPECT_EQ(std::vector<std::byte>(whole.begin(), whole.end()), bytes_of({0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes_to_double(big, whole), 1.0);
    // 0.1 has no exact binary form, so it only compares equal if all 8 bytes return unchanged; a
    // detour through float would alter it.
    EXPECT_EQ(bytes_to_double(little, double_to_bytes(little, 0.1)), 0.1);
}

struct range_case {
    const char* name;
    unsigned bits;
    bool is_signed;
    std::int64_t min;
    std::int64_t max;
};

class field_range : public ::testing::TestWithParam<range_case> {};

TEST_P(field_range, min_and_max_of_the_width)
{
    const auto& row = GetParam();
    EXPECT_EQ(min_for_bits(row.bits, row.is_signed), row.min);
    EXPECT_EQ(max_for_bits(row.bits, row.is_signed), row.max);
}

// A single signed bit is all sign, hence -1 to 0. Unsigned 64 bits stop at the same maximum as 63,
// because the result is a signed 64-bit number. The 64-bit rows matter since shifting a 64-bit
// value by 64 is undefined in C++.
INSTANTIATE_TEST_SUITE_P(
    conversions, field_range,
    ::testing::Values(range_case{"signed_1", 1, true, -1, 0}, range_case{"unsigned_1", 1, false, 0, 1},
                      range_case{"unsigned_8", 8, false, 0, 255},
                      range_case{"signed_32", 32, true, -2147483648LL, 2147483647LL},
                      range_case{"unsigned_63", 63, false, 0, std::numeric_limits<std::int64_t>::max()},
                      range_case{"unsigned_64", 64, false, 0, std::numeric_limits<std::int64_t>::max()},
                      range_case{"signed_64", 64, true, std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(sign_extend, copies_the_top_bit_of_the_field_upwards)
{
    // 0x8 is 1000 in four bits: the top bit is set, so the value is 8 - 16 = -8. 0x7 has it clear
    // and stays 7.
    EXPECT_EQ(sign_extend(0x8, 4), -8);
    EXPECT_EQ(sign_extend(0x7, 4), 7);
    EXPECT_EQ(sign_extend(0xF8, 4), -8) << "bits above the field are ignored";
    EXPECT_EQ(sign_extend(0x1, 1), -1);
    // The field fills the whole word, so there is nothing above it to fill and the bits are taken
    // as they are.
    EXPECT_EQ(sign_extend(0x8000000000000000, 64), std::numeric_limits<std::int64_t>::min());
}

} // namespace
