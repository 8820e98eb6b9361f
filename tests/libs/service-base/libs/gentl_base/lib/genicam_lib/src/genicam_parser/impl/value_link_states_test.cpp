// The state a node takes from the nodes its value is read from: a pValue,
// a pIndex and the value it selects, a formula's pVariables, a converter's
// pValue. One that is not implemented makes the node not implemented, one
// that is not available makes it not available, as a state link to it would;
// a value source the node does not read now (an unselected pValueIndexed)
// says nothing; a cycle of value links fails closed. An Enumeration over a
// pValue keeps that state and drops it when the source's state changes.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// Zero and One; Gone (not implemented), Away and Elsewhere (not available).
constexpr std::string_view sources = R"(
    <Integer Name="Zero"><Value>0</Value></Integer><Integer Name="One"><Value>1</Value></Integer>
    <Integer Name="Gone"><pIsImplemented>Zero</pIsImplemented><Value>1</Value></Integer>
    <Integer Name="Away"><pIsAvailable>Zero</pIsAvailable><Value>1</Value></Integer>
    <String Name="Elsewhere"><pIsAvailable>Zero</pIsAvailable><Value>text</Value></String>)";

/// What a state query answers: no, yes, or 0x80000104 (failed closed).
enum class answer { no, yes, too_deep };

struct source_case {
    const char* name;
    /// The node N and any node of its own.
    const char* nodes;
    bool implemented;
    answer available;
    /// The answer of a read when N is an IInteger.
    error_value read;
};

class value_link_state : public ::testing::TestWithParam<source_case> {};

TEST_P(value_link_state, is_passed_on_like_a_state_link)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(std::string(sources) + row.nodes);
    INode& tested = *document->find_node("N");
    EXPECT_EQ(tested.check_implemented(0), row.implemented);
    EXPECT_EQ(tested.is_implemented(), row.implemented);
    switch (row.available) {
    case answer::no:
    case answer::yes:
        EXPECT_EQ(tested.check_available(0), row.available == answer::yes);
        break;
    case answer::too_deep:
        EXPECT_EQ(tested.check_available(0), std::unexpected(code(errors::invalid_document)));
        break;
    }
    EXPECT_EQ(tested.is_available(), row.available == answer::yes);
    if (tested.get_interface_kind() == interface_kind::IInteger) {
        const auto value = static_cast<IInteger&>(tested).get_val(0);
        EXPECT_EQ(value ? std::error_code{} : value.error(), row.read == 0 ? std::error_code{} : code(row.read));
    }
}

INSTANTIATE_TEST_SUITE_P(
    sources, value_link_state,
    ::testing::Values(
        source_case{"integer_over_a_not_implemented_pvalue", R"(<Integer Name="N"><pValue>Gone</pValue></Integer>)",
                    false, answer::no, errors::node_not_implemented},
        source_case{"integer_over_a_not_available_pvalue", R"(<Integer Name="N"><pValue>Away</pValue></Integer>)", true,
                    answer::no, errors::node_not_available},
        source_case{"float_over_a_not_available_pvalue", R"(<Float Name="N"><pValue>Away</pValue></Float>)", true,
                    answer::no, 0},
        source_case{"boolean_over_a_not_implemented_pvalue",
                    R"(<Boolean Name="N"><pValue>Gone</pValue><OnValue>1</OnValue><OffValue>0</OffValue></Boolean>)",
                    false, answer::no, 0},
        source_case{"command_over_a_not_available_pvalue",
                    R"(<Command Name="N"><pValue>Away</pValue><CommandValue>1</CommandValue></Command>)", true,
                    answer::no, 0},
        source_case{"string_over_a_not_available_pvalue", R"(<String Name="N"><pValue>Elsewhere</pValue></String>)",
                    true, answer::no, 0},
        source_case{"enumeration_over_a_not_available_pvalue",
                    R"(<Enumeration Name="N"><EnumEntry Name="A"><Value>1</Value></EnumEntry>
                         <pValue>Away</pValue></Enumeration>)",
                    true, answer::no, 0},
        source_case{"pindex_not_available",
                    R"(<Integer Name="N"><pIndex>Away</pIndex><ValueIndexed Index="1">5</ValueIndexed>
                         <ValueDefault>0</ValueDefault></Integer>)",
                    true, answer::no, errors::node_not_available},
        source_case{"pindex_selects_a_not_available_value",
                    R"(<Integer Name="N"><pIndex>One</pIndex><pValueIndexed Index="1">Away</pValueIndexed>
                         <pValueDefault>Zero</pValueDefault></Integer>)",
                    true, answer::no, errors::node_not_available},
        source_case{"pindex_selects_another_value",
                    R"(<Integer Name="N"><pIndex>Zero</pIndex><pValueIndexed Index="1">Away</pValueIndexed>
                         <pValueDefault>One</pValueDefault></Integer>)",
                    true, answer::yes, 0},
        source_case{"swissknife_over_a_not_implemented_variable",
                    R"(<SwissKnife Name="N"><pVariable Name="G">Gone</pVariable><Formula>G</Formula></SwissKnife>)",
                    false, answer::no, 0},
        source_case{"int_swissknife_over_a_not_available_variable",
                    R"(<IntSwissKnife Name="N"><pVariable Name="O">One</pVariable><pVariable Name="A">Away</pVariable>
                         <Formula>O + A</Formula></IntSwissKnife>)",
                    true, answer::no, errors::node_not_available},
        source_case{"int_swissknife_over_available_variables",
                    R"(<IntSwissKnife Name="N"><pVariable Name="O">One</pVariable><Formula>O</Formula></IntSwissKnife>)",
                    true, answer::yes, 0},
        source_case{"converter_over_a_not_available_pvalue",
                    R"(<Converter Name="N"><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>
                         <pValue>Away</pValue></Converter>)",
                    true, answer::no, 0},
        source_case{"int_converter_over_a_not_implemented_variable",
                    R"(<IntConverter Name="N"><pVariable Name="G">Gone</pVariable><FormulaTo>TO</FormulaTo>
                         <FormulaFrom>FROM + G</FormulaFrom><pValue>One</pValue></IntConverter>)",
                    false, answer::no, errors::node_not_implemented},
        source_case{"through_a_chain_of_pvalues",
                    R"(<Integer Name="N"><pValue>Middle</pValue></Integer>
                       <Integer Name="Middle"><pValue>Away</pValue></Integer>)",
                    true, answer::no, errors::node_not_available},
        source_case{"own_link_and_source_both_restrict",
                    R"(<Integer Name="N"><pIsAvailable>Zero</pIsAvailable><pValue>Gone</pValue></Integer>)", false,
                    answer::no, errors::node_not_available},
        // The source's links to itself do not restrict it (its value 0 would
        // hide it for good), also when asked for through the node.
        source_case{"source_whose_state_links_are_itself",
                    R"(<Integer Name="N"><pValue>Self</pValue></Integer>
                       <Integer Name="Self"><pIsImplemented>Self</pIsImplemented><pIsAvailable>Self</pIsAvailable>
                         <pIsLocked>Self</pIsLocked><Value>0</Value></Integer>)",
                    true, answer::yes, 0},
        // No value to read and no state to tell: not available, never read-write.
        source_case{"cycle_of_pvalues",
                    R"(<Integer Name="N"><pValue>Back</pValue></Integer>
                       <Integer Name="Back"><pValue>N</pValue></Integer>)",
                    true, answer::too_deep, errors::invalid_document}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Formula graphs share nodes: each level reads the next one twice. One
// query asks each node once, so it answers "not available" from the bottom
// instead of spending 2^30 steps (or failing closed on the budget).
TEST(value_link_state, of_a_shared_source_is_asked_once_per_query)
{
    std::string xml(sources);
    constexpr int levels = 30;
    for (int level = 0; level < levels; ++level) {
        xml += fmt::format(R"(<IntSwissKnife Name="K{0}"><pVariable Name="A">K{1}</pVariable>
            <pVariable Name="B">K{1}</pVariable><Formula>A + B</Formula></IntSwissKnife>)",
                           level, level + 1);
    }
    xml += fmt::format(R"(<Integer Name="K{}"><pValue>Away</pValue></Integer>)", levels);
    auto document = load_nodes(xml);
    const log_capture log;
    INode& top = *document->find_node("K0");
    EXPECT_EQ(top.check_implemented(0), true);
    EXPECT_EQ(top.check_available(0), false);
    EXPECT_TRUE(log.lines().empty()) << log.messages().front();
}

// The Enumeration keeps its state between queries; a change of the state of
// its pValue's node reaches it and it answers again.
TEST(value_link_state, kept_by_an_enumeration_follows_its_source)
{
    auto document = load_nodes(R"(<Integer Name="Switch"><Value>1</Value></Integer>
        <Integer Name="Source"><pIsAvailable>Switch</pIsAvailable><Value>1</Value></Integer>
        <Enumeration Name="E"><EnumEntry Name="A"><Value>1</Value></EnumEntry><pValue>Source</pValue></Enumeration>)");
    auto& tested = node<IEnumeration>(*document, "E");
    EXPECT_TRUE(tested.is_available());
    EXPECT_TRUE(tested.is_available());
    ASSERT_FALSE(node<IInteger>(*document, "Switch").set_val(0, 0));
    EXPECT_FALSE(tested.is_available());
    EXPECT_EQ(tested.set_val(tested.get_entry_by_name("A"), 0), code(errors::node_not_available));
    ASSERT_FALSE(node<IInteger>(*document, "Switch").set_val(1, 0));
    EXPECT_TRUE(tested.is_available());
}

} // namespace
