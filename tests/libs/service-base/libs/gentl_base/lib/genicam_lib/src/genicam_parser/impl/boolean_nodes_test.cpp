// Boolean nodes: the mapping of true and false onto OnValue and OffValue,
// for a value held in the node and for one held by a pValue node, with the
// values that are neither and the pValue that does not resolve.
#include "genicam_parser/impl/boolean_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

struct value_case {
    const char* name;
    const char* elements;
    bool read;
    std::int64_t stored_for_true;
    std::int64_t stored_for_false;
};

class boolean_mapping_table : public ::testing::TestWithParam<value_case> {};

// Each row's Boolean "B" writes through pValue into the Integer "I".
TEST_P(boolean_mapping_table, maps_on_and_off_values)
{
    const auto& row = GetParam();
    auto document = load_nodes(fmt::format(R"(<Boolean Name="B"><pValue>I</pValue>{}</Boolean>
                                              <Integer Name="I"><Value>{}</Value></Integer>)",
                                           row.elements, row.read ? row.stored_for_true : row.stored_for_false));
    auto& flag = node<IBoolean>(*document, "B");
    auto& value = node<IInteger>(*document, "I");
    EXPECT_EQ(flag.get_val(0), row.read);
    ASSERT_FALSE(flag.set_val(true, 0));
    EXPECT_EQ(value.get_val(0), row.stored_for_true);
    ASSERT_FALSE(flag.set_val(false, 0));
    EXPECT_EQ(value.get_val(0), row.stored_for_false);
}

INSTANTIATE_TEST_SUITE_P(
    boolean, boolean_mapping_table,
    ::testing::Values(value_case{"defaults", "", true, 1, 0},
                      value_case{"hexadecimal_on_value", "<OnValue>0x80</OnValue><OffValue>2</OffValue>", false, 128, 2},
                      value_case{"unparsable_values_are_defaults", "<OnValue>on</OnValue><OffValue>x</OffValue>",
                                 true, 1, 0},
                      // Equal values always read true, and false writes the same integer.
                      value_case{"equal_on_and_off", "<OnValue>3</OnValue><OffValue>3</OffValue>", true, 3, 3}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

struct neither_case {
    const char* name;
    const char* fragment;
    bool read;
    const char* message;
};

class boolean_neither : public ::testing::TestWithParam<neither_case> {};

// An integer matching neither value is no error: get_val still returns a value and logs one
// message. The capture starts after loading, so the parse failure of an unreadable Value is not
// among the messages compared.
TEST_P(boolean_neither, logs_and_reads_whether_the_integer_is_non_zero)
{
    const auto& row = GetParam();
    auto document = load_nodes(row.fragment);
    log_capture log;
    EXPECT_EQ(node<IBoolean>(*document, "B").get_val(0), row.read);
    EXPECT_EQ(log.messages(), std::vector<std::string>{row.message});
}

// With the defaults, 2 is neither 1 nor 0 but is non-zero, so it reads true. With 5 and 7, a
// stored 0 reads false although OffValue is 7. The message differs between a value reached through
// pValue and one held in the node.
INSTANTIATE_TEST_SUITE_P(
    boolean, boolean_neither,
    ::testing::Values(
        neither_case{"two_with_defaults",
                     R"(<Boolean Name="B"><pValue>I</pValue></Boolean><Integer Name="I"><Value>2</Value></Integer>)",
                     true, "Boolean ('B'). Invalid value for boolean of: '2' ."},
        neither_case{"zero_with_five_and_seven",
                     R"(<Boolean Name="B"><pValue>I</pValue><OnValue>5</OnValue><OffValue>7</OffValue></Boolean>
                        <Integer Name="I"><Value>0</Value></Integer>)",
                     false, "Boolean ('B'). Invalid value for boolean of: '0' ."},
        // An unparsable Value leaves 0, which is neither 5 nor 7.
        neither_case{"own_value_unparsable",
                     R"(<Boolean Name="B"><Value>True</Value><OnValue>5</OnValue><OffValue>7</OffValue></Boolean>)",
                     false, "Boolean ('B'). Invalid floating_value contents=0."}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The text is case-sensitive: "true" is accepted, while "True" is logged at load and leaves 0. A
// number such as 0 is accepted too.
TEST(boolean, own_value_parses_and_notifies_only_on_change)
{
    log_capture log;
    auto document = load_nodes(R"(<Boolean Name="B"><Value>true</Value><OnValue>4</OnValue></Boolean>
                                  <Boolean Name="Bad"><Value>True</Value></Boolean>
                                  <Boolean Name="Zero"><Value>0</Value></Boolean>)");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Boolean ('Bad'). Failed to parse or resolve 'Value' xml element."});
    auto& flag = node<IBoolean>(*document, "B");
    EXPECT_EQ(flag.get_val(0), true);
    EXPECT_EQ(node<IBoolean>(*document, "Zero").get_val(0), false);
    EXPECT_EQ(node<IBoolean>(*document, "Bad").get_val(0), false) << "0 is the default off value";
    // B already holds true, so writing true again must not call back. Of the two writes of false
    // that follow, only the first changes the value, which leaves the count at 1.
    int changes = 0;
    flag.set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(flag.set_val(true, 0));
    EXPECT_EQ(changes, 0);
    ASSERT_FALSE(flag.set_val(false, 0));
    ASSERT_FALSE(flag.set_val(false, 0));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(flag.get_val(0), false);
}

// 0.6 rounds to 1, the default on value. Truncation would give 0 and read false.
TEST(boolean, reads_a_float_rounded_half_away_from_zero)
{
    auto document = load_nodes(R"(<Boolean Name="B"><pValue>F</pValue></Boolean>
                                  <Float Name="F"><Value>0.6</Value></Float>)");
    EXPECT_EQ(node<IBoolean>(*document, "B").get_val(0), true);
}

// Loading still succeeds and only logs the broken link. The error comes back at each use, for
// reads and writes alike, so callers must check both.
TEST(boolean, unresolved_pvalue_fails_as_an_invalid_document)
{
    log_capture log;
    auto document = load_nodes(R"(<Boolean Name="B"><pValue>Nowhere</pValue></Boolean>)");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Boolean ('B'). Failed to parse or resolve 'pValue' xml element."});
    auto& flag = node<IBoolean>(*document, "B");
    EXPECT_EQ(flag.get_val(0).error(), code(errors::invalid_document));
    EXPECT_EQ(flag.set_val(true, 0), code(errors::invalid_document));
}

// B is imposed read-only, so the write is refused with access_denied. P points its pIsAvailable at
// a node holding 0, so even reading it fails, with node_not_available, although its pValue is
// valid.
TEST(boolean, selects_and_checks_access)
{
    auto document = load_nodes(R"(<Boolean Name="B"><Value>1</Value><pSelected>I</pSelected>
                                  <ImposedAccessMode>RO</ImposedAccessMode></Boolean>
                                  <Boolean Name="P"><pValue>I</pValue><pIsAvailable>Off</pIsAvailable></Boolean>
                                  <Integer Name="I"><Value>1</Value></Integer>
                                  <Integer Name="Off"><Value>0</Value></Integer>)");
    auto& flag = node<IBoolean>(*document, "B");
    ASSERT_EQ(flag.get_selected_nodes().size(), 1U);
    EXPECT_EQ(flag.get_selected_nodes()[0]->get_name(), "I");
    EXPECT_EQ(flag.set_val(false, 0), code(errors::access_denied));
    EXPECT_EQ(node<IBoolean>(*document, "P").get_val(0).error(), code(errors::node_not_available));
}

// The write goes through B into I, and B is called back for the change in I. The count must be
// exactly 1: one write must not notify twice, once for B and once for its pValue.
TEST(boolean, is_notified_when_its_pvalue_changes)
{
    auto document = load_nodes(R"(<Boolean Name="B"><pValue>I</pValue></Boolean>
                                  <Integer Name="I"><Value>0</Value></Integer>)");
    int changes = 0;
    node<IBoolean>(*document, "B").set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(node<IBoolean>(*document, "B").set_val(true, 0));
    EXPECT_EQ(changes, 1);
}

} // namespace
