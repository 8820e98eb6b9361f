// Reading and writing linked nodes whatever their kind, limits and valid value
// sets through links, and the value checks before a write.
#include "genicam_parser/impl/eval_value.h"

#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/value_checks.h"
#include "support/log_capture.h"
#include "support/test_node_kinds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;
using genicam_test::log_capture;
using math_parser::tValue;

// Runs conversions, limit lookups and value checks against nodes loaded from small XML documents.
// The eval_value tests share kinds_xml, which holds integer, float, boolean, enumeration, command,
// string and category nodes; the tests of limits and checks build their own XML so that each case
// can shape its ranges. Values go in through set_eval_val or set_val and come back through
// get_eval_val or get_val, so a refused write is shown by the old value still being there. Where
// log lines matter, a log_capture is created before the calls it has to see.
constexpr const char* kinds_xml = R"(<RegisterDescription>
    <Integer Name="Int"><Value>-7</Value></Integer>
    <Integer Name="Zero"><Value>0</Value></Integer>
    <Float Name="Half"><Value>2.5</Value></Float>
    <Float Name="MinusHalf"><Value>-2.5</Value></Float>
    <Float Name="NaN"><Value>nan</Value></Float>
    <Float Name="Huge"><Value>1e300</Value></Float>
    <Boolean Name="On"><Value>true</Value></Boolean>
    <Enumeration Name="Enum"><Value>2</Value>
      <EnumEntry Name="One"><Value>1</Value></EnumEntry><EnumEntry Name="Two"><Value>2</Value></EnumEntry>
    </Enumeration>
    <Command Name="Cmd"/>
    <String Name="Text"><Value>x</Value></String>
    <Category Name="Cat"/>
    </RegisterDescription>)";

// GoogleTest builds a new fixture object for each test, so a write in one test cannot change the
// starting values another test relies on.
class eval_value : public ::testing::Test {
protected:
    void SetUp() override
    {
        document = load_test_document(kinds_xml);
        // A fatal failure in SetUp keeps the test body from running, so node() is not reached with
        // a null document.
        ASSERT_TRUE(document);
    }
    // Dereferences the lookup result directly, so the name has to be one that stands in kinds_xml.
    INode& node(std::string_view name) { return *document->find_node(name); }

    std::unique_ptr<genicam_doc> document;
};

TEST_F(eval_value, reads_every_value_kind_as_every_type)
{
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Int"), 0), -7);
    EXPECT_EQ(get_eval_val<double>(node("Int"), 0), -7.0);
    EXPECT_EQ(get_eval_val<bool>(node("Int"), 0), true);
    EXPECT_EQ(get_eval_val<bool>(node("Zero"), 0), false);
    EXPECT_EQ(get_eval_val<tValue>(node("Int"), 0), tValue::from_integer(-7));
    // The unsigned read keeps the bit pattern instead of refusing the negative value: -7 becomes
    // 2^64 - 7, which is 18446744073709551609.
    EXPECT_EQ(get_eval_val_unsigned(node("Int"), 0), static_cast<std::uint64_t>(-7));

    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Truncation or rounding to even
    // would give 2 and -2, so these two values tell the rounding modes apart.
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Half"), 0), 3);
    EXPECT_EQ(get_eval_val<std::int64_t>(node("MinusHalf"), 0), -3);
    EXPECT_EQ(get_eval_val<double>(node("Half"), 0), 2.5);
    EXPECT_EQ(get_eval_val<bool>(node("Half"), 0), true);
    EXPECT_EQ(get_eval_val<tValue>(node("Half"), 0), tValue::from_double(2.5));

    // A boolean has no tValue form of its own here; it arrives as the integer 1.
    EXPECT_EQ(get_eval_val<std::int64_t>(node("On"), 0), 1);
    EXPECT_EQ(get_eval_val<double>(node("On"), 0), 1.0);
    EXPECT_EQ(get_eval_val<tValue>(node("On"), 0), tValue::from_integer(1));

    // An enumeration reads as the number of its current entry, here 2 for entry Two, and not as
    // the position or name of the entry.
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Enum"), 0), 2);
    EXPECT_EQ(get_eval_val<tValue>(node("Enum"), 0), tValue::from_integer(2));
}

TEST_F(eval_value, doubles_without_an_integer_form_are_refused)
{
    // NaN has no integer form and 1e300 lies far above the largest 64-bit integer, about 9.22e18.
    // Both are reported as errors, because casting such a double to an integer is undefined
    // behaviour in C++.
    EXPECT_EQ(get_eval_val<std::int64_t>(node("NaN"), 0).error(), make_error_code(errors::out_of_range));
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Huge"), 0).error(), make_error_code(errors::out_of_range));
    EXPECT_EQ(set_eval_val(node("Int"), std::numeric_limits<double>::quiet_NaN(), 0),
              make_error_code(errors::out_of_range));
    // 1e19 is just beyond the signed 64-bit range of about 9.22e18, though it would still fit an
    // unsigned one. The next case takes the same magnitude below zero, wrapped in a tValue.
    EXPECT_EQ(set_eval_val(node("Int"), 1e19, 0), make_error_code(errors::out_of_range));
    EXPECT_EQ(set_eval_val(node("Int"), tValue::from_double(-1e19), 0), make_error_code(errors::out_of_range));
    // Three refused writes came before this read, so -7 shows that none of them stored a wrapped
    // or zero value.
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Int"), 0), -7);
}

TEST_F(eval_value, other_kinds_are_futile_and_logged_with_their_name_and_kind)
{
    log_capture log;
    EXPECT_EQ(get_eval_val<bool>(node("Cmd"), 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(get_eval_val<bool>(node("Text"), 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(get_eval_val<double>(node("Cat"), 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Cmd"), 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(get_eval_val<tValue>(node("Cmd"), 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(set_eval_val(node("Text"), std::int64_t{1}, 0), make_error_code(errors::not_implemented));
    // The whole vector is compared, so each call above has to log exactly one line, in call order.
    // Read messages carry the requested C++ type, while the write message does not. The text "long
    // int" is the type behind std::int64_t and therefore depends on the platform.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "get_eval_val<bool>, Get value on 'Cmd', a (5) node_type, seems to be futile ...",
                                  "get_eval_val<bool>, Get value on 'Text', a (4) node_type, seems to be futile ...",
                                  "get_eval_val<double>, Get value on 'Cat', a (6) node_type, seems to be futile ...",
                                  "get_eval_val<long int>, Get value on 'Cmd', a (5) node_type, seems to be futile ...",
                                  "get_eval_val<math_parser::tValue>, Get value on 'Cmd', a (5) node_type, seems to "
                                  "be futile ...",
                                  "set_eval_val, Set value on 'Text', a (4) node_type, seems to be futile ...",
                              }));
}

// One row of the conversion table. The result is compared as text, so that rows read back as
// integers and rows read back as doubles fit the same struct.
struct write_case {
    const char* name;
    const char* node;
    // The lambda in each row fixes the argument type given to set_eval_val, which is what selects
    // the double, integer or tValue conversion under test.
    std::function<std::error_code(INode&)> write;
    std::function<std::string(INode&)> read_back;
    std::string expected;
};

// Takes the value out of the result without looking for an error, so it suits only nodes whose
// integer read succeeds.
std::string as_int(INode& node)
{
    return std::to_string(*get_eval_val<std::int64_t>(node, 0));
}

// Formats with fmt because it prints the shortest form, "4" and "0.25", where std::to_string would
// give "4.000000" and "0.250000". As in as_int, the read must succeed.
std::string as_double(INode& node)
{
    return fmt::format("{}", *get_eval_val<double>(node, 0));
}

// Adds a parameter to the eval_value fixture, so each row starts from a newly loaded document and
// the order of rows does not matter.
class eval_write : public eval_value, public ::testing::WithParamInterface<write_case> {};

TEST_P(eval_write, converts_to_the_target_kind)
{
    const write_case& row = GetParam();
    INode& target = node(row.node);
    // An error_code is true when it holds an error, so this stops a row whose write was refused
    // before its old value is read back.
    ASSERT_FALSE(row.write(target));
    EXPECT_EQ(row.read_back(target), row.expected);
}

const write_case write_cases[] = {
    {"double_into_integer_rounds", "Int", [](INode& n) { return set_eval_val(n, 2.7, 0); }, as_int, "3"},
    {"negative_double_into_integer_rounds", "Int", [](INode& n) { return set_eval_val(n, -2.7, 0); }, as_int,
     "-3"},
    {"double_half_into_integer_rounds_away", "Int", [](INode& n) { return set_eval_val(n, -2.5, 0); }, as_int,
     "-3"},
    {"tvalue_double_into_integer_rounds", "Int",
     [](INode& n) { return set_eval_val(n, tValue::from_double(2.7), 0); }, as_int, "3"},
    {"tvalue_half_into_integer_rounds_away", "Int",
     [](INode& n) { return set_eval_val(n, tValue::from_double(2.5), 0); }, as_int, "3"},
    {"integer_into_integer", "Int", [](INode& n) { return set_eval_val(n, std::int64_t{42}, 0); }, as_int, "42"},
    {"integer_into_float", "Half", [](INode& n) { return set_eval_val(n, std::int64_t{4}, 0); }, as_double, "4"},
    {"tvalue_into_float", "Half", [](INode& n) { return set_eval_val(n, tValue::from_double(0.25), 0); },
     as_double, "0.25"},
    {"zero_double_into_boolean", "On", [](INode& n) { return set_eval_val(n, 0.0, 0); }, as_int, "0"},
    {"integer_into_boolean", "On", [](INode& n) { return set_eval_val(n, std::int64_t{5}, 0); }, as_int, "1"},
    {"integer_into_enumeration", "Enum", [](INode& n) { return set_eval_val(n, std::int64_t{1}, 0); }, as_int,
     "1"},
    {"double_into_enumeration_takes_nearest", "Enum", [](INode& n) { return set_eval_val(n, 1.2, 0); }, as_int,
     "1"},
};

// The row name becomes part of the test name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, eval_write, ::testing::ValuesIn(write_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST_F(eval_value, enumeration_without_a_matching_entry_refuses)
{
    // Neither entry has the value 9, so the write fails and the node stays on entry Two.
    EXPECT_EQ(set_eval_val(node("Enum"), std::int64_t{9}, 0), make_error_code(errors::no_enum_entry));
    EXPECT_EQ(get_eval_val<std::int64_t>(node("Enum"), 0), 2);
}

TEST(linked_limits, read_min_max_inc_of_integer_and_float_links)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Int"><Min>-4</Min><Max>10</Max><Inc>2</Inc><Value>0</Value></Integer>
        <Float Name="Flt"><Min>-2.5</Min><Max>7.5</Max><Value>0</Value></Float>
        <Boolean Name="Bool"><Value>1</Value></Boolean></RegisterDescription>)");
    ASSERT_TRUE(document);
    INode& integer = *document->find_node("Int");
    INode& floating = *document->find_node("Flt");
    EXPECT_EQ(get_min_as<double>(integer, 0), -4.0);
    EXPECT_EQ(get_max_as<std::int64_t>(integer, 0), 10);
    EXPECT_EQ(get_inc_as<std::int64_t>(integer, 0), 2);
    EXPECT_EQ(get_min_as<tValue>(integer, 0), tValue::from_integer(-4));
    // Limits round like values and not inward: -2.5 becomes -3 and 7.5 becomes 8, so the integer
    // view of the range is slightly wider than the float range itself. Read as tValue, the 7.5 is
    // kept.
    EXPECT_EQ(get_min_as<std::int64_t>(floating, 0), -3);
    EXPECT_EQ(get_max_as<std::int64_t>(floating, 0), 8);
    EXPECT_EQ(get_max_as<tValue>(floating, 0), tValue::from_double(7.5));
    // The float node has no Inc, and through a link that reads as 0 and not as an error.
    EXPECT_EQ(get_inc_as<double>(floating, 0), 0.0);
    log_capture log;
    EXPECT_EQ(get_min_as<double>(*document->find_node("Bool"), 0).error(),
              make_error_code(errors::not_implemented));
    // A boolean has no limits. Asking for one gives an error but logs nothing, unlike the value
    // reads on unsuitable kinds, so callers can probe a link for limits without filling the log.
    EXPECT_TRUE(log.lines().empty());
}

TEST(linked_limits, valid_value_sets_through_a_link_are_cut_to_the_own_range)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Source"><ValidValueSet>1;3;5;7;9</ValidValueSet><Value>1</Value></Integer>
        <Integer Name="Plain"><Value>1</Value></Integer>
        <Integer Name="Reader"><pValue>Source</pValue></Integer>
        <Integer Name="Narrow"><pMin>Three</pMin><pMax>Seven</pMax><Value>0</Value></Integer>
        <Integer Name="Three"><Value>3</Value></Integer>
        <Integer Name="Seven"><Value>7</Value></Integer>
        <Float Name="FloatOwner"><Min>2</Min><Max>8</Max><Value>0</Value></Float>
        <Boolean Name="Bool"><Value>1</Value></Boolean></RegisterDescription>)");
    ASSERT_TRUE(document);
    // The static_cast is unchecked, so the element named here must really be an Integer. Reader
    // has no set or limits of its own; the five values come unchanged through its pValue link.
    auto& reader = static_cast<IInteger&>(*document->find_node("Reader"));
    EXPECT_TRUE(reader.has_valid_value_set());
    EXPECT_EQ(reader.get_valid_value_set(0), (std::vector<std::int64_t>{1, 3, 5, 7, 9}));

    auto& narrow = static_cast<IInteger&>(*document->find_node("Narrow"));
    INode* source = document->find_node("Source");
    // The link is passed in separately, so Narrow needs no pValue to Source. Its own limits, 3 and
    // 7 read through pMin and pMax, drop 1 and 9 and keep both ends.
    EXPECT_EQ(get_linked_valid_value_set(narrow, source, 0), (std::vector<std::int64_t>{3, 5, 7}));
    auto& float_owner = static_cast<IFloat&>(*document->find_node("FloatOwner"));
    // A float owner gets the integers converted to double. Its range of 2 to 8 removes 1 and 9 and
    // leaves 3, 5 and 7.
    EXPECT_EQ(get_linked_valid_value_set(float_owner, source, 0), (std::vector<double>{3, 5, 7}));

    // No link, a link to an integer without a set and a link to a kind without sets all count as
    // having none. Reading the set in these cases gives an error and not an empty list, so "no
    // restriction" cannot be mistaken for "nothing allowed".
    EXPECT_FALSE(has_linked_valid_value_set(narrow, nullptr));
    EXPECT_FALSE(has_linked_valid_value_set(narrow, document->find_node("Plain")));
    EXPECT_FALSE(has_linked_valid_value_set(narrow, document->find_node("Bool")));
    EXPECT_EQ(get_linked_valid_value_set(narrow, nullptr, 0).error(), make_error_code(errors::not_implemented));
    EXPECT_EQ(get_linked_valid_value_set(narrow, document->find_node("Bool"), 0).error(),
              make_error_code(errors::not_implemented));
    EXPECT_EQ(get_linked_valid_value_set(narrow, document->find_node("Plain"), 0).error(),
              make_error_code(errors::not_implemented));
}

// One row of the check table; limits is an XML fragment placed inside the Integer element ahead of
// its Value.
struct int_check_case {
    const char* name;
    const char* limits;
    std::int64_t value;
    std::uint32_t flags;
    error_value expected;
};

class int_value_check : public ::testing::TestWithParam<int_check_case> {};

TEST_P(int_value_check, checks_valid_set_range_and_increment)
{
    const auto& row = GetParam();
    // Unbound is a register with neither address nor port, which gives the last row of the table a
    // limit that cannot be read.
    auto document = load_test_document(std::string("<RegisterDescription><Integer Name=\"N\">") + row.limits +
                                       "<Value>0</Value></Integer><IntReg Name=\"Unbound\"/></RegisterDescription>");
    ASSERT_TRUE(document);
    auto& node = static_cast<IInteger&>(*document->find_node("N"));
    // Only the value passed in is judged. The node's stored 0 may lie outside the row's limits, as
    // with a Min of 1, without affecting the result.
    EXPECT_EQ(check_int_value(node, row.value, row.flags), row.expected);
}

// With Min 1 and Inc 2, 3 is 2 above Min and passes, while 4 is 3 above and fails. From the lowest
// integer to 9223372036854775806 the distance is 2^64 - 2, too large for a signed type, and leaves
// remainder 2 when divided by 3. The magnitude of the lowest integer as Inc is 2^63, which also
// needs an unsigned type. For a set 2;4;8 with Max 5, the value 8 is reported as missing from the
// set and not as out of range.
const int_check_case int_check_cases[] = {
    {"inside", "<Min>0</Min><Max>10</Max>", 5, 0, errors::success},
    {"below_min", "<Min>0</Min><Max>10</Max>", -1, 0, errors::out_of_range},
    {"above_max", "<Min>0</Min><Max>10</Max>", 11, 0, errors::out_of_range},
    {"on_limits", "<Min>0</Min><Max>10</Max>", 10, 0, errors::success},
    // Valid values are Min + k * Inc, as GenICam defines them.
    {"increment_counts_from_min", "<Min>1</Min><Max>11</Max><Inc>2</Inc>", 3, 0, errors::success},
    {"off_the_increment_grid", "<Min>1</Min><Max>11</Max><Inc>2</Inc>", 4, 0, errors::not_dividable_by_increment},
    {"negative_increment_uses_magnitude", "<Min>0</Min><Inc>-4</Inc>", 8, 0, errors::success},
    {"increment_across_the_whole_range", "<Min>-9223372036854775808</Min><Inc>3</Inc>", 9223372036854775806, 0,
     errors::not_dividable_by_increment},
    {"minimum_value_with_huge_increment", "<Min>-9223372036854775808</Min><Inc>-9223372036854775808</Inc>",
     INT64_MIN, 0, errors::success},
    {"zero_increment_is_ignored", "<Inc>0</Inc>", 7, 0, errors::success},
    {"in_valid_value_set", "<ValidValueSet>2;4;8</ValidValueSet>", 4, 0, errors::success},
    {"not_in_valid_value_set", "<ValidValueSet>2;4;8</ValidValueSet>", 5, 0, errors::not_in_valid_value_set},
    {"valid_value_set_cut_by_range", "<ValidValueSet>2;4;8</ValidValueSet><Max>5</Max>", 8, 0,
     errors::not_in_valid_value_set},
    {"valid_value_set_before_range", "<ValidValueSet>2</ValidValueSet><Min>3</Min>", 7, 0,
     errors::not_in_valid_value_set},
    {"skip_flag", "<Min>0</Min><Max>10</Max><Inc>3</Inc>", 11, access_flags::skip_value_check, errors::success},
    {"unreadable_limit_skips_its_step", "<pMax>Unbound</pMax>", 100, 0, errors::success},
};

INSTANTIATE_TEST_SUITE_P(table, int_value_check, ::testing::ValuesIn(int_check_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(float_value_check, refuses_any_value_beyond_a_limit)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Float Name="F"><Min>-1.0</Min><Max>10.0</Max><Value>0</Value></Float>
        <Float Name="Open"><Value>0</Value></Float></RegisterDescription>)");
    ASSERT_TRUE(document);
    auto& node = static_cast<IFloat&>(*document->find_node("F"));
    EXPECT_EQ(check_float_value(node, 0, 10.0), errors::success);
    EXPECT_EQ(check_float_value(node, 0, -1.0), errors::success);
    // The nearest double above 10.0 is already refused, so the comparison has no tolerance; the
    // same holds just below -1.0.
    EXPECT_EQ(check_float_value(node, 0, std::nextafter(10.0, 11.0)), errors::out_of_range);
    EXPECT_EQ(check_float_value(node, 0, 10.000009), errors::out_of_range);
    EXPECT_EQ(check_float_value(node, 0, std::nextafter(-1.0, -2.0)), errors::out_of_range);
    EXPECT_EQ(check_float_value(node, 0, -1.000009), errors::out_of_range);
    EXPECT_EQ(check_float_value(node, access_flags::skip_value_check, 1e9), errors::success);
    // Comparisons with NaN are false, so it is neither below Min nor above Max and passes this
    // check. Float nodes refuse it separately in set_val.
    EXPECT_EQ(check_float_value(node, 0, std::numeric_limits<double>::quiet_NaN()), errors::success);
    EXPECT_EQ(check_float_value(static_cast<IFloat&>(*document->find_node("Open")), 0, 1e300), errors::success);
}

TEST(value_checks_in_writes, failed_check_is_logged_and_nothing_is_written)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="N"><Min>0</Min><Max>10</Max><Value>5</Value></Integer></RegisterDescription>)");
    ASSERT_TRUE(document);
    auto& node = static_cast<IInteger&>(*document->find_node("N"));
    log_capture log;
    EXPECT_EQ(node.set_val(11, 0), make_error_code(errors::out_of_range));
    EXPECT_EQ(node.get_val(0), 5);
    // The capture starts after loading, so the single line belongs to the refused write; the read
    // that follows it must add none.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines().front().level, 2);
    EXPECT_EQ(log.lines().front().message,
              fmt::format("Integer ('N'). Failed range check for parameter value=11. Err: {}.",
                          error_message_view(errors::out_of_range)));
}

} // namespace
