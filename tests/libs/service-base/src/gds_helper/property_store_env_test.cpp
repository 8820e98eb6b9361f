// The environment store: absent, empty and numeric variables.
#include "gds_helper/property_store_env.h"

#include <gtest/gtest.h>

#include "absent_property.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

using gds_helper::property_store_env;
using gds_helper_test::absent;
// Checks a property store that reads its values from environment variables. All tests share this
// one variable: they set or unset it, read it as text, integer or double, and the fixture removes
// it afterwards. The number tests run from tables in which an empty optional means that the read
// must report the property as absent, even though the variable is set.
constexpr const char* var = "ORV_TEST_PROPERTY_STORE_ENV";

class env_store : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a value left behind would reach the next
    // test.
    void TearDown() override { unsetenv(var); }
    void set(const char* value) { setenv(var, value, 1); }
    property_store_env store;
};

TEST_F(env_store, unset_variable_is_absent_for_every_read)
{
    // The test process may have inherited the variable from its parent.
    unsetenv(var);
    std::string s;
    int64_t i = 0;
    double d = 0;
    EXPECT_FALSE(store.has_entry(var));
    EXPECT_EQ(store.read_string(var, s), absent);
    EXPECT_EQ(store.read_int64(var, i), absent);
    EXPECT_EQ(store.read_double(var, d), absent);
    EXPECT_FALSE(store.get_sub_store(var));
}

TEST_F(env_store, empty_value_is_present_text_but_no_number)
{
    set("");
    // Starts as x to show that the read really stores an empty text rather than leaving the output
    // alone.
    std::string s = "x";
    int64_t i = 0;
    EXPECT_TRUE(store.has_entry(var));
    EXPECT_FALSE(store.read_string(var, s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(store.read_int64(var, i), absent);
}

struct int_case {
    // Becomes part of the test's name, so it must be unique within the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* value;
    std::optional<int64_t> expected;
};

class env_int : public env_store, public ::testing::WithParamInterface<int_case> {};

TEST_P(env_int, parses_a_whole_decimal_integer)
{
    set(GetParam().value);
    // A marker that no row expects: after a failed read it must still be there, so callers can
    // keep a default in the output variable.
    int64_t v = 12345;
    const auto ec = store.read_int64(var, v);
    if (GetParam().expected) {
        EXPECT_FALSE(ec);
        EXPECT_EQ(v, *GetParam().expected);
    } else {
        EXPECT_EQ(ec, absent);
        EXPECT_EQ(v, 12345);
    }
}

// The two limits of int64_t are accepted exactly. One above the maximum is absent, not clamped or
// wrapped, and text left over after the digits, as in 12abc or 3.9, refuses the whole value.
INSTANTIATE_TEST_SUITE_P(
    cases, env_int,
    ::testing::Values(int_case{"plain", "42", 42}, int_case{"negative", "-7", -7},
                      int_case{"digits_then_letters", "12abc", std::nullopt}, int_case{"leading_space", " 12", std::nullopt},
                      int_case{"leading_plus", "+12", std::nullopt}, int_case{"minus_alone", "-", std::nullopt},
                      int_case{"letters", "abc", std::nullopt}, int_case{"hex", "0x10", std::nullopt},
                      int_case{"min", "-9223372036854775808", INT64_MIN},
                      int_case{"max", "9223372036854775807", INT64_MAX},
                      int_case{"max_plus_one", "9223372036854775808", std::nullopt},
                      int_case{"decimal_point", "3.9", std::nullopt}, int_case{"trailing_space", "3 ", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

struct double_case {
    const char* name;
    const char* value;
    std::optional<double> expected;
};

class env_double : public env_store, public ::testing::WithParamInterface<double_case> {};

TEST_P(env_double, parses_a_whole_decimal_number)
{
    set(GetParam().value);
    double v = 0.5;
    const auto ec = store.read_double(var, v);
    // The expected value can be read only if there is one, so the refused rows end here.
    if (!GetParam().expected) {
        EXPECT_EQ(ec, absent);
        return;
    }
    ASSERT_FALSE(ec);
    // NaN is not equal even to itself, so an equality check could never pass.
    if (std::isnan(*GetParam().expected))
        EXPECT_TRUE(std::isnan(v));
    else
        EXPECT_EQ(v, *GetParam().expected);
}

// The word inf is accepted as infinity, but 1e999, which is too large for a double, is absent and
// does not turn into infinity. 1.25 and -2000 have exact binary forms, so plain equality is
// enough.
INSTANTIATE_TEST_SUITE_P(
    cases, env_double,
    ::testing::Values(double_case{"fixed", "1.25", 1.25}, double_case{"scientific", "-2e3", -2000.0},
                      double_case{"trailing_text", "1.5ms", std::nullopt}, double_case{"infinity", "inf", HUGE_VAL},
                      double_case{"nan", "nan", NAN}, double_case{"leading_plus", "+1", std::nullopt},
                      double_case{"leading_space", " 1", std::nullopt}, double_case{"hex", "0x1p3", std::nullopt},
                      double_case{"out_of_range", "1e999", std::nullopt}, double_case{"empty", "", std::nullopt}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
