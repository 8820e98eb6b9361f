// Number, list, GUID and name parsers, including the quirks camera
// descriptions rely on: trailing characters ignored, no octal, "0x" prefixes,
// hexadecimal zeros before a non-digit, and exact 64-bit limits.
#include "genicam_parser/impl/value_parsers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace GenICam::impl;

constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64_max = std::numeric_limits<std::int64_t>::max();

// Each text is given to four parsers, and an empty optional means that the parser refuses it. The
// length column differs from the plain one in a single row, the decimal zero.
struct unsigned_case {
    const char* name;
    std::string_view text;
    std::optional<std::uint64_t> as_uint64;
    std::optional<std::uint64_t> as_length;
    // This parser knows no prefix: in "0x10" it reads the leading 0 and stops at the x, so the
    // result is 0 and not 16.
    std::optional<std::uint64_t> as_hex;
};

class unsigned_parsers : public ::testing::TestWithParam<unsigned_case> {};

TEST_P(unsigned_parsers, uint64_length_and_hex)
{
    const auto& c = GetParam();
    EXPECT_EQ(parse_uint64(c.text), c.as_uint64) << "parse_uint64('" << c.text << "')";
    EXPECT_EQ(parse_length(c.text), c.as_length) << "parse_length('" << c.text << "')";
    // It shares the length column because both functions must give the same answer for every row.
    EXPECT_EQ(parse_nonzero_uint64(c.text), c.as_length);
    EXPECT_EQ(parse_hex_uint64(c.text), c.as_hex) << "parse_hex_uint64('" << c.text << "')";
}

// "010" is 10 as a number and 0x10 as hexadecimal, never octal 8. 2^64-1 is accepted and 2^64 is
// refused instead of wrapping to 0; the digits of 2^64-1 read as hexadecimal are too many for 64
// bits. A bare "0x" is refused and does not fall back to its leading 0. "0" is no length, yet
// "0x0" is one, so the length parser cannot simply reject a zero result.
INSTANTIATE_TEST_SUITE_P(
    table, unsigned_parsers,
    ::testing::Values(
        unsigned_case{"hex_prefix_lower", "0x10", 16, 16, 0},
        unsigned_case{"hex_prefix_upper", "0X10", 16, 16, 0},
        unsigned_case{"no_octal", "010", 10, 10, 0x10},
        unsigned_case{"trailing_letters_ignored", "12ab", 12, 12, 0x12ab},
        unsigned_case{"letters_only", "zz", std::nullopt, std::nullopt, std::nullopt},
        unsigned_case{"empty", "", std::nullopt, std::nullopt, std::nullopt},
        unsigned_case{"largest_decimal", "18446744073709551615", u64_max, u64_max, std::nullopt},
        unsigned_case{"decimal_two_pow_64", "18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        unsigned_case{"sign_refused", "+4", std::nullopt, std::nullopt, std::nullopt},
        unsigned_case{"decimal_zero_is_no_length", "0", 0, std::nullopt, 0},
        unsigned_case{"hex_zero_is_a_length", "0x0", 0, 0, 0},
        unsigned_case{"plain_length", "4", 4, 4, 4},
        unsigned_case{"prefix_without_digits", "0x", std::nullopt, std::nullopt, 0},
        unsigned_case{"prefix_then_non_hex", "0xg", std::nullopt, std::nullopt, 0},
        unsigned_case{"sixteen_hex_digits", "0xFFFFFFFFFFFFFFFF", u64_max, u64_max, 0},
        unsigned_case{"seventeen_hex_digits", "0x1FFFFFFFFFFFFFFFF", std::nullopt, std::nullopt, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct hex_case {
    const char* name;
    std::string_view text;
    std::optional<std::uint64_t> expected;
};

class hex_parser : public ::testing::TestWithParam<hex_case> {};

TEST_P(hex_parser, digits_without_prefix)
{
    EXPECT_EQ(parse_hex_uint64(GetParam().text), GetParam().expected);
}

// Overflow depends on the significant digits, not on the length of the text: a 1 followed by
// sixteen zeros is 2^64 and is refused, while sixteen F behind a long run of zeros still fit.
// Parsing ends at the first character that is not a digit, so "1fz9" gives 0x1f and the 9 is not
// used. At least one digit must come first.
INSTANTIATE_TEST_SUITE_P(
    table, hex_parser,
    ::testing::Values(hex_case{"zero", "0", 0}, hex_case{"zeros", "000", 0},
                      hex_case{"zero_then_non_digit", "0g", 0}, hex_case{"non_digit_first", "g", std::nullopt},
                      hex_case{"mixed_case", "aBcD", 0xabcd}, hex_case{"stops_at_non_digit", "1fz9", 0x1f},
                      hex_case{"seventeen_significant", "10000000000000000", std::nullopt},
                      hex_case{"sixteen_significant_behind_zeros", "00000000000000000000FFFFFFFFFFFFFFFF", u64_max},
                      hex_case{"empty", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct int64_case {
    const char* name;
    std::string_view text;
    std::optional<std::int64_t> expected;
};

class int64_parser : public ::testing::TestWithParam<int64_case> {};

TEST_P(int64_parser, signed_decimal_or_hex_pattern)
{
    EXPECT_EQ(parse_int64(GetParam().text), GetParam().expected);
}

// Hexadecimal text is taken as a 64-bit pattern, so sixteen F give -1, but decimal text must lie
// within the signed range, and 2^63 is refused although it would fit in 64 bits. The prefix is not
// recognised after a minus: "-0x10" reads a decimal 0 and ignores the rest. A leading plus or
// blank is refused.
INSTANTIATE_TEST_SUITE_P(
    table, int64_parser,
    ::testing::Values(
        int64_case{"hex", "0x10", 16}, int64_case{"hex_upper_prefix", "0X10", 16},
        int64_case{"no_octal", "010", 10}, int64_case{"trailing_letters", "12ab", 12},
        int64_case{"negative", "-42", -42}, int64_case{"minus_then_hex_reads_decimal_zero", "-0x10", 0},
        int64_case{"hex_all_ones_is_minus_one", "0xFFFFFFFFFFFFFFFF", -1},
        int64_case{"minimum", "-9223372036854775808", i64_min},
        int64_case{"maximum", "9223372036854775807", i64_max},
        int64_case{"two_pow_63_refused", "9223372036854775808", std::nullopt},
        int64_case{"below_minimum_refused", "-9223372036854775809", std::nullopt},
        int64_case{"beyond_uint64_refused", "-18446744073709551616", std::nullopt},
        int64_case{"lone_minus", "-", std::nullopt}, int64_case{"plus_refused", "+1", std::nullopt},
        int64_case{"leading_blank_refused", " 1", std::nullopt}, int64_case{"empty", "", std::nullopt},
        int64_case{"letters", "abc", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

struct double_case {
    const char* name;
    std::string_view text;
    std::optional<double> expected;
};

class double_parser : public ::testing::TestWithParam<double_case> {};

TEST_P(double_parser, c_locale_decimal)
{
    EXPECT_EQ(parse_double(GetParam().text), GetParam().expected);
}

// A leading plus is dropped here, unlike in the integer parsers, but needs a number after it.
// There is no hexadecimal form, so "0x10" stops after its 0. The word "inf" gives infinity,
// whereas "1e999" is beyond the range of a double and is refused instead of becoming infinity.
INSTANTIATE_TEST_SUITE_P(
    table, double_parser,
    ::testing::Values(double_case{"plus_sign_dropped", "+1.5", 1.5}, double_case{"exponent", "1e3", 1000.0},
                      double_case{"trailing_letter_ignored", "-2.5x", -2.5}, double_case{"integer_text", "7", 7.0},
                      double_case{"hex_reads_leading_zero", "0x10", 0.0},
                      double_case{"infinity", "inf", std::numeric_limits<double>::infinity()},
                      double_case{"lone_plus", "+", std::nullopt}, double_case{"empty", "", std::nullopt},
                      double_case{"leading_blank", " 1.5", std::nullopt}, double_case{"letter", "x", std::nullopt},
                      double_case{"out_of_range", "1e999", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// This case cannot be a row of the table, because a NaN never compares equal, not even to itself.
TEST(double_parser, not_a_number_word)
{
    const auto value = parse_double("nan");
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(std::isnan(*value));
}

struct list_case {
    const char* name;
    std::string_view text;
    std::vector<std::int64_t> expected;
};

class int64_list_parser : public ::testing::TestWithParam<list_case> {};

// The result is a plain vector, not an optional: a piece that does not parse is left out, and the
// rest of the list is kept.
TEST_P(int64_list_parser, skips_pieces_that_do_not_parse)
{
    EXPECT_EQ(parse_int64_list(GetParam().text), GetParam().expected);
}

// In "1;;2;x;3;" the empty pieces and the x drop out, leaving 1, 2 and 3. Pieces are not trimmed,
// so " 2" is lost to its leading blank, just as the single-number parser refuses " 1".
INSTANTIATE_TEST_SUITE_P(
    table, int64_list_parser,
    ::testing::Values(list_case{"mixed_pieces", "1;;2;x;3;", {1, 2, 3}}, list_case{"single", "7", {7}},
                      list_case{"empty", "", {}}, list_case{"separators_only", ";;", {}},
                      list_case{"leading_space_skipped", "1; 2;0x10;-4", {1, 16, -4}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Shared by the GUID and the name tests; an empty optional means that the text is refused.
struct text_case {
    const char* name;
    std::string_view text;
    std::optional<std::string_view> expected;
};

class guid_parser : public ::testing::TestWithParam<text_case> {};

TEST_P(guid_parser, dashes_at_fixed_offsets)
{
    EXPECT_EQ(parse_guid(GetParam().text), GetParam().expected);
}

// The dashes must stand at offsets 8, 13, 18 and 23, and the text must have at least 36
// characters; what follows them is cut off. The short row has 35 characters, and the row with the
// missing dash has an x at offset 23. The other positions may hold non-hexadecimal characters such
// as z, so a result is not proof of a well-formed GUID.
INSTANTIATE_TEST_SUITE_P(
    table, guid_parser,
    ::testing::Values(
        text_case{"canonical", "12345678-9abc-def0-1234-56789abcdef0", "12345678-9abc-def0-1234-56789abcdef0"},
        text_case{"longer_text_cut_to_36", "12345678-9abc-def0-1234-56789abcdef0XYZ",
                  "12345678-9abc-def0-1234-56789abcdef0"},
        text_case{"other_characters_not_checked", "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz",
                  "zzzzzzzz-zzzz-zzzz-zzzz-zzzzzzzzzzzz"},
        text_case{"too_short", "12345678-9abc-def0-1234-56789abcdef", std::nullopt},
        text_case{"dash_missing", "12345678-9abc-def0-1234x56789abcdef0", std::nullopt},
        text_case{"empty", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

class name_parser : public ::testing::TestWithParam<text_case> {};

// Both functions run on the same text so that the yes-or-no check cannot drift away from the
// parser.
TEST_P(name_parser, letter_then_letters_digits_underscores)
{
    const auto& c = GetParam();
    EXPECT_EQ(parse_name(c.text), c.expected);
    EXPECT_EQ(is_valid_name(c.text), c.expected.has_value());
}

// A name is accepted whole or not at all: "Gain 2" is refused instead of being cut to "Gain",
// unlike the number parsers, which ignore trailing characters. Digits and underscores are allowed
// only after the first letter. The bytes of the non-ASCII row are UTF-8 letters, which do not
// count as letters here.
INSTANTIATE_TEST_SUITE_P(
    table, name_parser,
    ::testing::Values(text_case{"plain", "Width", "Width"}, text_case{"digits_and_underscore", "Gain_2", "Gain_2"},
                      text_case{"leading_digit", "2Gain", std::nullopt},
                      text_case{"leading_underscore", "_Gain", std::nullopt},
                      text_case{"dot", "SEL.Entry", std::nullopt}, text_case{"blank", "Gain 2", std::nullopt},
                      text_case{"non_ascii", "Gr\xc3\xbc\xc3\x9f", std::nullopt},
                      text_case{"empty", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

} // namespace
