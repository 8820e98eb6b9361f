// The "GenICam Error" category: messages, generic equivalents and identity.
#include "genicam_parser/genicam_error_category.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using GenICam::make_error_code;

// One error value with its expected text and generic errc. An empty equivalent marks a value with
// no generic counterpart, for which that comparison is skipped. name becomes part of the test
// name, so it must be unique and made of letters, digits and underscores.
struct code_case {
    const char* name;
    GenICam::error_value value;
    std::string message;
    std::optional<std::errc> equivalent;
};

class genicam_error_codes : public ::testing::TestWithParam<code_case> {};

TEST_P(genicam_error_codes, message_and_generic_equivalent)
{
    const auto& c = GetParam();
    const std::error_code code = make_error_code(c.value);
    EXPECT_EQ(code.message(), c.message);
    EXPECT_EQ(GenICam::error_message_view(c.value), c.message);
    EXPECT_STREQ(code.category().name(), "GenICam Error");
    if (c.equivalent) {
        // Comparing a code with an errc asks the categories whether the two are equivalent; the
        // next check looks at the mapping itself, so both ways of testing an error stay in step.
        EXPECT_EQ(code, *c.equivalent);
        EXPECT_EQ(code.default_error_condition(), std::make_error_condition(*c.equivalent));
    }
}

// 0x80000009 and 0x80000118 have no message of their own; message() still answers, with "Unknown
// error".
INSTANTIATE_TEST_SUITE_P(
    table, genicam_error_codes,
    ::testing::Values(
        code_case{"generic", 0x80000001, "Generic Error", std::errc::io_error},
        code_case{"timeout", 0x80000002, "Timeout", std::errc::timed_out},
        code_case{"not_implemented", 0x80000004, "Not implemented", std::errc::operation_not_supported},
        code_case{"access_denied", 0x80000005, "Access denied", std::errc::permission_denied},
        code_case{"no_data", 0x80000008, "No data available", std::errc::not_connected},
        code_case{"bad_alignment", 0x80000013, "Bad Alignment", std::errc::invalid_argument},
        code_case{"not_cached", 0x80000101, "Failed to fetch cached value in a 'NoCache' request",
                  std::errc::resource_unavailable_try_again},
        code_case{"formula", 0x80000103, "Failed to parse formula", std::errc::protocol_error},
        code_case{"out_of_range", 0x80000110, "Passed value is out of range of Min/Max",
                  std::errc::result_out_of_range},
        code_case{"locked", 0x80000112, "Writing failed because node was locked, INode::is_locked() == true",
                  std::errc::permission_denied},
        code_case{"port_not_bound", 0x80000116, "Port is not bound to a memory span or an actual device port",
                  std::errc::address_not_available},
        code_case{"no_enum_entry", 0x80000117, "Failed to find enumeration entry for passed value",
                  std::errc::invalid_argument},
        code_case{"gap_in_table", 0x80000009, "Unknown error", std::nullopt},
        code_case{"beyond_table", 0x80000118, "Unknown error", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(genicam_error_category, value_outside_the_table_is_its_own_condition)
{
    const std::error_code code = make_error_code(0x80000009);
    // A value without a mapping becomes a condition in the GenICam category itself, with the same
    // number. Conditions hold an int, so the unsigned literal is cast and turns negative with its
    // bits unchanged.
    EXPECT_EQ(code.default_error_condition(), std::error_condition(static_cast<int>(0x80000009u),
                                                                    GenICam::genicam_category()));
    // error_text marks an unknown value by an empty optional, where message() gives "Unknown
    // error".
    EXPECT_FALSE(GenICam::error_text(0x80000009).has_value());
    EXPECT_NE(code, std::errc::invalid_argument);
}

TEST(genicam_error_category, zero_is_success)
{
    const std::error_code code = make_error_code(0);
    EXPECT_EQ(code.message(), "Success");
    EXPECT_FALSE(code);
    // Zero maps to the generic category, unlike the unmapped value above, so it equals a
    // default-constructed error_condition.
    EXPECT_EQ(code.default_error_condition(), std::error_condition(0, std::generic_category()));
}

TEST(genicam_error_category, one_category_object_so_equal_values_compare_equal)
{
    // The standard library compares categories by address, so a second category object would make
    // codes with equal values unequal.
    EXPECT_EQ(&GenICam::genicam_category(), &GenICam::genicam_category());
    EXPECT_EQ(make_error_code(0x80000110), std::error_code(static_cast<int>(0x80000110u), GenICam::genicam_category()));
    EXPECT_NE(make_error_code(0x80000110), make_error_code(0x80000111));
}

} // namespace
