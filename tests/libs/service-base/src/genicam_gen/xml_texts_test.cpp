// The texts the generator writes: numbers, enumeration values and cleaned names.
#include "genicam_gen/xml_name.h"
#include "genicam_gen/xml_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace genicam_gen;

// Checks the text helpers on their own, without building any XML. Rows of format_case go through
// one parameterised test, a plain test looks up enumerator texts, and rows of name_case feed raw
// names to to_xml_name. The format calls stand in the table itself, so they run while the
// parameters are built and the test body just compares two strings; names are cleaned inside the
// test body instead.
struct format_case {
    const char* name;
    std::string text;
    std::string expected;

    // GoogleTest finds this overload through argument-dependent lookup and uses it to print the
    // parameter, so a failure shows the row's name instead of a dump of the struct.
    friend void PrintTo(const format_case& row, std::ostream* out) { *out << row.name; }
};

class number_formats : public ::testing::TestWithParam<format_case> {};

TEST_P(number_formats, give_the_exact_text)
{
    EXPECT_EQ(GetParam().text, GetParam().expected);
}

// NaN is unequal even to itself, so the special values are compared by their text, not as numbers.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();

// format_fixed keeps six decimals as long as that text reads back as the same double: 0.1 gives
// 0.100000, but 0.0000015 would lose its seventh decimal and gives 1.5e-06. format_float_value
// uses 17 significant digits instead, so 0.1 becomes 0.10000000000000001. The row names become
// part of the test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    writer, number_formats,
    ::testing::Values(
        format_case{"signed_negative", format_signed(-5), "-5"},
        format_case{"signed_min", format_signed(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        format_case{"unsigned_max", format_unsigned(~std::uint64_t{0}), "18446744073709551615"},
        format_case{"address_positive_is_hex", format_address(4096), "0x1000"},
        format_case{"address_zero", format_address(0), "0x0"},
        format_case{"address_negative_is_decimal", format_address(-16), "-16"},
        format_case{"bit_is_prefixed_upper_hex", format_prefixed_hex(31), "0x1F"},
        format_case{"event_id_is_bare_upper_hex", format_hex(0x4d5a), "4D5A"},
        format_case{"float_value_has_17_digits", format_float_value(0.1), "0.10000000000000001"},
        format_case{"float_value_whole", format_float_value(3.0), "3"},
        format_case{"float_value_small", format_float_value(1e-7), "9.9999999999999995e-08"},
        format_case{"fixed_keeps_six_decimals", format_fixed(2.5), "2.500000"},
        format_case{"fixed_tenth_reads_back_exactly", format_fixed(0.1), "0.100000"},
        format_case{"fixed_negative_zero", format_fixed(-0.0), "-0.000000"},
        format_case{"fixed_large_is_exact", format_fixed(1e20), "100000000000000000000.000000"},
        // Six decimals would turn these into other numbers: shortest round-trip text instead.
        format_case{"fixed_below_a_millionth", format_fixed(1e-7), "1e-07"},
        format_case{"fixed_tiny_negative", format_fixed(-5e-324), "-5e-324"},
        format_case{"fixed_digits_beyond_six", format_fixed(123456789.1234567), "123456789.1234567"},
        format_case{"fixed_seventh_decimal", format_fixed(0.0000015), "1.5e-06"},
        format_case{"fixed_nan", format_fixed(nan_value), "nan"},
        format_case{"fixed_inf", format_fixed(-inf_value), "-inf"}),
    [](const auto& row) { return std::string(row.param.name); });

// A value without an enumerator gives an empty string, not a null pointer: EXPECT_STREQ treats the
// two as different.
TEST(enum_texts, cover_every_value_and_give_empty_text_outside)
{
    EXPECT_STREQ(enum_text(GenICam::YesNo_t{0}), "Yes");
    EXPECT_STREQ(enum_text(GenICam::YesNo_t{1}), "No");
    EXPECT_STREQ(enum_text(GenICam::YesNo_t{2}), "");
    EXPECT_STREQ(enum_text(GenICam::MergePriority_t{0}), "-1");
    EXPECT_STREQ(enum_text(GenICam::MergePriority_t{1}), "0");
    EXPECT_STREQ(enum_text(GenICam::MergePriority_t{2}), "+1");
    // A negative value checks the lower bound; a lookup that tested the upper end alone would miss
    // it.
    EXPECT_STREQ(enum_text(GenICam::MergePriority_t{-1}), "");
    // The two representation sets number their members differently.
    EXPECT_STREQ(enum_text(GenICam::IntRepresentation_t{2}), "Boolean");
    // PureNumber is 3 here but 2 in the float set, so a number must not be carried from one set to
    // the other.
    EXPECT_STREQ(enum_text(GenICam::IntRepresentation_t{3}), "PureNumber");
    EXPECT_STREQ(enum_text(GenICam::IntRepresentation_t{6}), "MACAddress");
    EXPECT_STREQ(enum_text(GenICam::FloatRepresentation_t{2}), "PureNumber");
    EXPECT_STREQ(enum_text(GenICam::FloatRepresentation_t{3}), "");
    EXPECT_STREQ(enum_text(GenICam::Access_t{2}), "WO");
    EXPECT_STREQ(enum_text(GenICam::Access_t{200}), "");
    EXPECT_STREQ(enum_text(GenICam::CachingMode_t{2}), "NoCache");
    EXPECT_STREQ(enum_text(GenICam::Sign_t{1}), "Unsigned");
    EXPECT_STREQ(enum_text(GenICam::Endianess_t{1}), "BigEndian");
    EXPECT_STREQ(enum_text(GenICam::Slope_t{3}), "Automatic");
    EXPECT_STREQ(enum_text(GenICam::DisplayNotation_t{2}), "Scientific");
    EXPECT_STREQ(enum_text(GenICam::Visibility_t{3}), "Invisible");
    EXPECT_STREQ(enum_text(GenICam::NameSpace_t{1}), "Standard");
    EXPECT_STREQ(enum_text(standard_name_space::U3V), "U3V");
    EXPECT_STREQ(enum_text(standard_name_space::CLHS), "CLHS");
    // The brace form converts a plain number to the enumeration, which makes a value with no
    // enumerator.
    EXPECT_STREQ(enum_text(standard_name_space{7}), "");
}

struct name_case {
    const char* name;
    std::string input;
    std::string expected;

    friend void PrintTo(const name_case& row, std::ostream* out) { *out << row.name; }
};

class xml_names : public ::testing::TestWithParam<name_case> {};

TEST_P(xml_names, are_cleaned)
{
    EXPECT_EQ(to_xml_name(GetParam().input), GetParam().expected);
}

// An unfit byte becomes an underscore, and a result that does not start with a letter gets a z in
// front. So "3D Cam-X" becomes z3D_Cam_X, and the two bytes of the lone UTF-8 letter become two
// underscores and then z__. The empty name gets no prefix.
INSTANTIATE_TEST_SUITE_P(
    cleaner, xml_names,
    ::testing::Values(name_case{"empty_stays_empty", "", ""},
                      name_case{"valid_unchanged", "Cam_01", "Cam_01"},
                      name_case{"digit_first_and_punctuation", "3D Cam-X", "z3D_Cam_X"},
                      name_case{"underscore_first_gets_prefix", "_x", "z_x"},
                      name_case{"blank_first", " a", "z_a"},
                      name_case{"utf8_bytes_one_by_one", "K\xC3\xBC" "hl", "K__hl"},
                      name_case{"utf8_first", "\xC3\x9C", "z__"},
                      name_case{"markup_characters", "a<b>\"c'&", "a_b__c__"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
