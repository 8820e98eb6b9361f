// Exact-match parsers of enumerated GenICam texts: every accepted text and the
// near misses (case, blanks, empty, look-alikes from other enumerations).
#include "genicam_parser/impl/enum_parsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace GenICam::impl;

using int_parser = std::function<std::optional<int>(std::string_view)>;

// Adapts a parser of any enumeration to one common signature, so that a single table can hold them
// all. T is deduced from the parser passed in. The noexcept is part of the pointer type, so a
// parser declared without it would not match and the row would not compile.
template <typename T>
int_parser as_int(std::optional<T> (*parse)(std::string_view) noexcept)
{
    // Captures the function pointer by value, so the returned callable stays valid after as_int
    // has returned.
    return [parse](std::string_view text) -> std::optional<int> {
        const auto value = parse(text);
        // A refusal must stay an empty optional. Turning it into a number would make it look like
        // an accepted text, as 0 is a valid enumerator in these tables.
        if (!value)
            return std::nullopt;
        return static_cast<int>(*value);
    };
}

// One row: a parser, the text given to it, and the number of the enumerator it must return, or an
// empty optional if the text must be refused.
struct enum_case {
    const char* name;
    int_parser parse;
    std::string_view text;
    std::optional<int> expected;
};

class enum_parsers : public ::testing::TestWithParam<enum_case> {};

TEST_P(enum_parsers, whole_text_exact_match)
{
    const auto& c = GetParam();
    // Compares optionals, so a refused text never equals an accepted one whose number is 0: "rw"
    // must give nothing, while "RW" must give 0.
    EXPECT_EQ(c.parse(c.text), c.expected) << "text '" << c.text << "'";
}

// The numbers pin the order of the enumerators, so inserting or moving one fails here. They are
// not always the value the text suggests: the merge priorities "-1", "0" and "+1" are 0, 1 and 2,
// and Yes is 0 while No is 1, so casting a YesNo_t to bool would invert it. parse_bool runs the
// other way, with "1" and "true" giving 1. The same text may have different numbers in different
// enumerations: Automatic is 0 as a notation and 3 as a slope, PureNumber is 2 for floats and 3
// for integers because Boolean comes before it there.
INSTANTIATE_TEST_SUITE_P(
    table, enum_parsers,
    ::testing::Values(
        enum_case{"access_rw", as_int(&parse_Access_t), "RW", 0},
        enum_case{"access_ro", as_int(&parse_Access_t), "RO", 1},
        enum_case{"access_wo", as_int(&parse_Access_t), "WO", 2},
        enum_case{"access_lower_case", as_int(&parse_Access_t), "rw", std::nullopt},
        enum_case{"access_leading_blank", as_int(&parse_Access_t), " RW", std::nullopt},
        enum_case{"access_trailing_blank", as_int(&parse_Access_t), "RW ", std::nullopt},
        enum_case{"access_empty", as_int(&parse_Access_t), "", std::nullopt},
        enum_case{"caching_write_through", as_int(&parse_CachingMode_t), "WriteThrough", 0},
        enum_case{"caching_write_around", as_int(&parse_CachingMode_t), "WriteAround", 1},
        enum_case{"caching_no_cache", as_int(&parse_CachingMode_t), "NoCache", 2},
        enum_case{"caching_prefix_only", as_int(&parse_CachingMode_t), "Write", std::nullopt},
        enum_case{"notation_automatic", as_int(&parse_DisplayNotation_t), "Automatic", 0},
        enum_case{"notation_fixed", as_int(&parse_DisplayNotation_t), "Fixed", 1},
        enum_case{"notation_scientific", as_int(&parse_DisplayNotation_t), "Scientific", 2},
        enum_case{"endianess_little", as_int(&parse_Endianess_t), "LittleEndian", 0},
        enum_case{"endianess_big", as_int(&parse_Endianess_t), "BigEndian", 1},
        enum_case{"endianess_lower_case", as_int(&parse_Endianess_t), "bigendian", std::nullopt},
        enum_case{"float_repr_linear", as_int(&parse_FloatRepresentation_t), "Linear", 0},
        enum_case{"float_repr_logarithmic", as_int(&parse_FloatRepresentation_t), "Logarithmic", 1},
        enum_case{"float_repr_pure_number", as_int(&parse_FloatRepresentation_t), "PureNumber", 2},
        enum_case{"float_repr_refuses_boolean", as_int(&parse_FloatRepresentation_t), "Boolean", std::nullopt},
        enum_case{"float_repr_refuses_hex", as_int(&parse_FloatRepresentation_t), "HexNumber", std::nullopt},
        enum_case{"int_repr_linear", as_int(&parse_IntRepresentation_t), "Linear", 0},
        enum_case{"int_repr_logarithmic", as_int(&parse_IntRepresentation_t), "Logarithmic", 1},
        enum_case{"int_repr_boolean", as_int(&parse_IntRepresentation_t), "Boolean", 2},
        enum_case{"int_repr_pure_number", as_int(&parse_IntRepresentation_t), "PureNumber", 3},
        enum_case{"int_repr_hex", as_int(&parse_IntRepresentation_t), "HexNumber", 4},
        enum_case{"int_repr_ipv4", as_int(&parse_IntRepresentation_t), "IPV4Address", 5},
        enum_case{"int_repr_mac", as_int(&parse_IntRepresentation_t), "MACAddress", 6},
        enum_case{"merge_minus_one", as_int(&parse_MergePriority), "-1", 0},
        enum_case{"merge_zero", as_int(&parse_MergePriority), "0", 1},
        enum_case{"merge_plus_one", as_int(&parse_MergePriority), "+1", 2},
        enum_case{"merge_refuses_unsigned_one", as_int(&parse_MergePriority), "1", std::nullopt},
        enum_case{"merge_refuses_plus_zero", as_int(&parse_MergePriority), "+0", std::nullopt},
        enum_case{"namespace_custom", as_int(&parse_NameSpace), "Custom", 0},
        enum_case{"namespace_standard", as_int(&parse_NameSpace), "Standard", 1},
        enum_case{"sign_signed", as_int(&parse_Sign_t), "Signed", 0},
        enum_case{"sign_unsigned", as_int(&parse_Sign_t), "Unsigned", 1},
        enum_case{"slope_increasing", as_int(&parse_Slope_t), "Increasing", 0},
        enum_case{"slope_decreasing", as_int(&parse_Slope_t), "Decreasing", 1},
        enum_case{"slope_varying", as_int(&parse_Slope_t), "Varying", 2},
        enum_case{"slope_automatic", as_int(&parse_Slope_t), "Automatic", 3},
        enum_case{"standard_ns_none", as_int(&parse_StandardNameSpace_t), "None", 0},
        enum_case{"standard_ns_iidc", as_int(&parse_StandardNameSpace_t), "IIDC", 1},
        enum_case{"standard_ns_gev", as_int(&parse_StandardNameSpace_t), "GEV", 2},
        enum_case{"standard_ns_cl", as_int(&parse_StandardNameSpace_t), "CL", 3},
        enum_case{"standard_ns_u3v", as_int(&parse_StandardNameSpace_t), "U3V", 4},
        enum_case{"standard_ns_cxp", as_int(&parse_StandardNameSpace_t), "CXP", 5},
        enum_case{"standard_ns_clhs", as_int(&parse_StandardNameSpace_t), "CLHS", 6},
        enum_case{"standard_ns_lower_case", as_int(&parse_StandardNameSpace_t), "u3v", std::nullopt},
        enum_case{"visibility_beginner", as_int(&parse_Visibility), "Beginner", 0},
        enum_case{"visibility_expert", as_int(&parse_Visibility), "Expert", 1},
        enum_case{"visibility_guru", as_int(&parse_Visibility), "Guru", 2},
        enum_case{"visibility_invisible", as_int(&parse_Visibility), "Invisible", 3},
        enum_case{"yes_is_zero", as_int(&parse_YesNo_t), "Yes", 0},
        enum_case{"no_is_one", as_int(&parse_YesNo_t), "No", 1},
        enum_case{"yes_upper_case", as_int(&parse_YesNo_t), "YES", std::nullopt},
        enum_case{"bool_one", as_int(&parse_bool), "1", 1},
        enum_case{"bool_true", as_int(&parse_bool), "true", 1},
        enum_case{"bool_zero", as_int(&parse_bool), "0", 0},
        enum_case{"bool_false", as_int(&parse_bool), "false", 0},
        enum_case{"bool_capitalised", as_int(&parse_bool), "True", std::nullopt},
        enum_case{"bool_yes", as_int(&parse_bool), "Yes", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A plain TEST may share its suite name with the parameterised tests, because those are registered
// under the prefix "table/".
TEST(enum_parsers, text_is_a_view_not_a_c_string)
{
    // The view ends before "O"; a parser that read up to a NUL would see "RWO".
    constexpr std::string_view text = "RWO";
    // The view has length 2 but the byte after it is a letter, not a terminator, so the parser has
    // to go by the length of the view.
    EXPECT_EQ(parse_Access_t(text.substr(0, 2)), GenICam::Access_t::RW);
    // The reverse check: three characters that begin with the accepted "RW" are still refused, so
    // a match on the prefix is not enough.
    EXPECT_FALSE(parse_Access_t(text).has_value());
}

} // namespace
