// Float nodes: the bound tolerance, values that are no number, constant,
// held and pValue values, and the texts read from the element.
#include "genicam_parser/impl/float_nodes.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Exercises float nodes through their public interface, from documents built for each test. Writes
// are checked first against limits and for being finite numbers, then the defaults and texts of
// the element, then values that live in another node behind pValue. In that last case the target's
// kind decides what is stored, so tests write through the float and read the target directly. The
// closing test follows the opposite direction as well, with integers reading from floats.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One row of the write table; limits is an XML fragment added to a Float that starts at 0.5.
struct float_write_case {
    const char* name;
    const char* limits;
    double value;
    std::uint32_t flags;
    error_value expected;
};

class float_write_checks : public ::testing::TestWithParam<float_write_case> {};

TEST_P(float_write_checks, refuse_values_beyond_a_limit_and_non_numbers)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(R"(<Float Name="F"><Value>0.5</Value>{}</Float>)", row.limits));
    auto& value = node<IFloat>(*document, "F");
    // Success is compared with a default error_code, because equality of error codes covers the
    // category as well as the number.
    EXPECT_EQ(value.set_val(row.value, row.flags), row.expected == 0 ? std::error_code{} : code(row.expected));
    // The starting 0.5 differs from the value of each refused row, so reading it back proves that
    // the write stored neither the value nor the nearest limit.
    EXPECT_EQ(value.get_val(0), row.expected == 0 ? row.value : 0.5) << "stored unchanged, never clamped";
}

// 0.49999999999999994 is the double directly below 0.5, so even the smallest step past a limit is
// refused. An Inc of 0.25 does not stop 0.3. The skip flag lets 2.0 pass a Max of 1 but does not
// let NaN or an infinity through: negative infinity is refused with the Min check switched off, so
// the refusal does not come from the limit.
INSTANTIATE_TEST_SUITE_P(
    float_nodes, float_write_checks,
    ::testing::Values(float_write_case{"at_min", "<Min>0.5</Min>", 0.5, 0, errors::success},
                      float_write_case{"just_below_min", "<Min>0.5</Min>", 0.49999999999999994, 0,
                                       errors::out_of_range},
                      float_write_case{"below_min", "<Min>1.0</Min>", 0.999995, 0, errors::out_of_range},
                      float_write_case{"at_max", "<Max>33.33333</Max>", 33.33333, 0, errors::success},
                      float_write_case{"just_above_max", "<Max>33.33333</Max>", 33.333333, 0,
                                       errors::out_of_range},
                      float_write_case{"above_max", "<Max>10</Max>", 10.000009, 0, errors::out_of_range},
                      float_write_case{"no_increment_check", "<Inc>0.25</Inc>", 0.3, 0, errors::success},
                      float_write_case{"skip_value_check", "<Max>1</Max>", 2.0, access_flags::skip_value_check,
                                       errors::success},
                      float_write_case{"nan", "", nan, 0, errors::out_of_range},
                      float_write_case{"nan_even_unchecked", "", nan, access_flags::skip_value_check,
                                       errors::out_of_range},
                      float_write_case{"infinity", "", inf, 0, errors::out_of_range},
                      float_write_case{"negative_infinity", "<Min>-1</Min>", -inf, access_flags::skip_value_check,
                                       errors::out_of_range}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(float_nodes, limits_defaults_and_texts)
{
    log_capture log;
    auto document = load_nodes(R"(
        <Float Name="Plain"><Value>1</Value></Float>
        <Float Name="Shaped"><Value>1</Value><Max>10</Max><Inc>0.5</Inc><Unit>ms</Unit>
          <Representation>Logarithmic</Representation><DisplayNotation>Fixed</DisplayNotation>
          <DisplayPrecision>abc</DisplayPrecision></Float>)");
    auto& plain = node<IFloat>(*document, "Plain");
    // The default minimum is lowest(), the most negative double; numeric_limits<double>::min()
    // would be the smallest positive normal value and would shut out zero and negatives.
    EXPECT_EQ(plain.get_min(0), std::numeric_limits<double>::lowest());
    EXPECT_EQ(plain.get_max(0), std::numeric_limits<double>::max());
    // Unlike Min and Max, a missing Inc has no default and is reported as an error.
    EXPECT_EQ(plain.get_inc(0).error(), code(errors::not_implemented));
    EXPECT_EQ(plain.get_display_precision(), 6);
    EXPECT_EQ(plain.get_representation(), FloatRepresentation_t::PureNumber);
    EXPECT_FALSE(plain.has_valid_value_set());
    EXPECT_EQ(plain.get_valid_value_set(0).error(), code(errors::not_implemented));

    auto& shaped = node<IFloat>(*document, "Shaped");
    EXPECT_EQ(shaped.get_max(0), 10.0);
    EXPECT_EQ(shaped.get_inc(0), 0.5);
    EXPECT_EQ(shaped.get_unit(), "ms");
    EXPECT_EQ(shaped.get_representation(), FloatRepresentation_t::Logarithmic);
    EXPECT_EQ(shaped.get_display_notation(), DisplayNotation_t::Fixed);
    // The log has been captured since before loading, so the unusable precision text "abc" is
    // reported neither at load nor by the other getters. It shows up only when the precision
    // itself is read, which then falls back to 6.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(shaped.get_display_precision(), 6);
    EXPECT_EQ(shaped.get_display_precision(), 6);
    EXPECT_EQ(log.lines().size(), 2U) << "logged at every call";
}

TEST(float_nodes, constant_is_readable_whatever_its_state_links_say)
{
    auto document = load_nodes(R"(<Float Name="C"><Value>2.5</Value><ImposedAccessMode>RO</ImposedAccessMode>
        <pIsAvailable>Off</pIsAvailable></Float><Integer Name="Off"><Value>0</Value></Integer>
        <Integer Name="IntOff"><Value>1</Value><ImposedAccessMode>RO</ImposedAccessMode>
        <pIsAvailable>Off</pIsAvailable></Integer>)");
    // C is a fixed Value with an imposed RO mode, and it reads as 2.5 although its pIsAvailable
    // link gives 0. The Integer IntOff, built the same way, does follow the link and fails.
    EXPECT_EQ(node<IFloat>(*document, "C").get_val(0), 2.5);
    // Skipping the access check does not make the constant writable, even for the value it already
    // holds.
    EXPECT_EQ(node<IFloat>(*document, "C").set_val(2.5, access_flags::skip_access_check),
              code(errors::access_denied));
    EXPECT_EQ(node<IInteger>(*document, "IntOff").get_val(0).error(), code(errors::node_not_available));
}

TEST(float_nodes, held_value_notifies_only_on_change)
{
    auto document = load_nodes(R"(<Float Name="F"><Value>1.5</Value></Float>)");
    auto& held = node<IFloat>(*document, "F");
    int changes = 0;
    held.set_callback([&](INode&) { ++changes; });
    // Writing the value already held succeeds but does not run the callback, so the count stays at
    // 0 until -0.25 brings a real change.
    ASSERT_FALSE(held.set_val(1.5, 0));
    EXPECT_EQ(changes, 0);
    ASSERT_FALSE(held.set_val(-0.25, 0));
    EXPECT_EQ(changes, 1);
}

TEST(float_nodes, pvalue_converts_for_its_target)
{
    auto document = load_nodes(R"(
        <Integer Name="Int"><Value>0</Value><Min>-10</Min><Max>10</Max></Integer>
        <Float Name="OverInt"><pValue>Int</pValue></Float>
        <Enumeration Name="E"><EnumEntry Name="One"><Value>1</Value></EnumEntry>
          <EnumEntry Name="Two"><Value>2</Value></EnumEntry><Value>1</Value></Enumeration>
        <Float Name="OverEnum"><pValue>E</pValue></Float>
        <Float Name="Dangling"><pValue>Nope</pValue></Float>)");
    auto& over_int = node<IFloat>(*document, "OverInt");
    // The integer target rounds 2.9 to 3, and the float then reads 3.0, since it keeps no copy of
    // the 2.9 written.
    ASSERT_FALSE(over_int.set_val(2.9, 0));
    EXPECT_EQ(node<IInteger>(*document, "Int").get_val(0), 3);
    EXPECT_EQ(over_int.get_val(0), 3.0);
    ASSERT_FALSE(over_int.set_val(-2.9, 0));
    EXPECT_EQ(node<IInteger>(*document, "Int").get_val(0), -3);
    EXPECT_EQ(over_int.get_min(0), -10.0);
    EXPECT_EQ(over_int.get_max(0), 10.0);
    // Limits come from the target, and the increment of 1 is there although Int declares no Inc.
    // The Max of 10 also makes the write of 11.0 fail.
    EXPECT_EQ(over_int.get_inc(0), 1.0);
    EXPECT_EQ(over_int.set_val(11.0, 0), code(errors::out_of_range));

    // 1.6 rounds to 2, which matches entry Two.
    ASSERT_FALSE(node<IFloat>(*document, "OverEnum").set_val(1.6, 0));
    EXPECT_EQ(node<IEnumeration>(*document, "E").get_int_value(0), 2);

    auto& dangling = node<IFloat>(*document, "Dangling");
    // A pValue that names no node does not stop the document from loading; the error appears when
    // the value is read or written.
    EXPECT_EQ(dangling.get_val(0).error(), code(errors::not_implemented));
    EXPECT_EQ(dangling.set_val(1.0, 0), code(errors::not_implemented));
    EXPECT_FALSE(dangling.has_valid_value_set());
}

TEST(float_nodes, pvalue_passes_the_valid_values_of_an_integer_target)
{
    auto document = load_nodes(R"(<Integer Name="Int"><Value>2</Value><ValidValueSet>1;2;3;9</ValidValueSet>
        </Integer><Float Name="F"><pValue>Int</pValue><Max>5</Max></Float>)");
    auto& over_int = node<IFloat>(*document, "F");
    EXPECT_TRUE(over_int.has_valid_value_set());
    // The float's own Max of 5 removes 9 from the target's set, and the rest is converted to
    // double.
    EXPECT_EQ(over_int.get_valid_value_set(0), (std::vector<double>{1.0, 2.0, 3.0}));
}

} // namespace

namespace {

// A document can give a float the value NaN, which set_val would refuse, so the integer side has
// to reject it when reading through pValue.
TEST(float_nodes, values_without_an_integer_form_never_reach_an_integer)
{
    log_capture log;
    auto document = load_nodes(R"(
        <Float Name="NotANumber"><Value>nan</Value><ImposedAccessMode>RO</ImposedAccessMode></Float>
        <Float Name="Huge"><Value>1e300</Value></Float>
        <Integer Name="FromNan"><pValue>NotANumber</pValue></Integer>
        <Integer Name="FromHuge"><pValue>Huge</pValue></Integer>
        <IntReg Name="Reg"><Address>0</Address><Length>4</Length><pPort>Device</pPort></IntReg>
        <Float Name="IntoReg"><pValue>Reg</pValue></Float>
        <Integer Name="InfiniteMin"><Value>0</Value><Min>inf</Min></Integer>)");
    EXPECT_EQ(node<IInteger>(*document, "FromNan").get_val(0).error(), code(errors::out_of_range));
    EXPECT_EQ(node<IInteger>(*document, "FromHuge").get_val(0).error(), code(errors::out_of_range));
    // Huge declares no Max, so its limit is the largest double, which does not fit a 64-bit
    // integer either.
    EXPECT_EQ(node<IInteger>(*document, "FromHuge").get_max(0).error(), code(errors::out_of_range));

    std::vector<std::uint8_t> memory{1, 2, 3, 4};
    // The port receives a span, which does not own the bytes, so memory must stay alive and keep
    // its size while the port is bound to it.
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& into_reg = node<IFloat>(*document, "IntoReg");
    for (double value : {nan, inf, 1e300}) {
        // Value checks are skipped so that no range check can hide the result: 1e300 is a finite
        // double and still has to be refused for lack of an integer form.
        EXPECT_EQ(into_reg.set_val(value, access_flags::skip_value_check), code(errors::out_of_range)) << value;
    }
    EXPECT_EQ(memory, (std::vector<std::uint8_t>{1, 2, 3, 4})) << "nothing, not even 0, was written";

    // An infinite Min cannot be an integer, so the limit falls back to the lowest 64-bit value, as
    // if no Min were given.
    EXPECT_EQ(node<IInteger>(*document, "InfiniteMin").get_min(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(log.lines().empty()) << "the unusable Min is reported";
}

} // namespace
