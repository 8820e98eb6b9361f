// Formula variables pointed at integer nodes before a document is served:
// each pVariable that names a Boolean or an Enumeration ends up naming an
// Integer-kind node of the same value, and the document reads the same in our
// parser before and after, also once the Boolean or Enumeration is written.
#include "genicam_gen/formula_variable_targets.h"

#include "genicam_parser/create_genicam_doc.h"
#include "genicam_parser/iboolean.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iregister.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <sstream>
#include <string>
#include <vector>

namespace {

using names = std::vector<std::string>;

// One row describes a small document around K and what K must read before and after a write. The
// two values differ in each row, so a write that does not reach the variable cannot pass
// unnoticed.
struct variable_case {
    const char* name;
    /// Nodes beside the IntSwissKnife K = V + 10, V the variable "V".
    const char* nodes;
    const char* variable_target;
    /// The target of V once rewritten.
    const char* rewritten_target;
    // K as first read, the same before and after the rewrite: an enumeration at 3 gives 3 + 10 =
    // 13, a true Boolean gives 1 + 10 = 11.
    std::int64_t before;
    /// K after writing the target: false into a Boolean, entry "Low" into an Enumeration.
    std::int64_t after_write;
};

// Both sides of a comparison go through this function, so they share the same formatting and
// differ only where the tree does.
std::string document_text(const pugi::xml_document& document)
{
    std::ostringstream text;
    document.save(text);
    return text.str();
}

// A document that does not parse, a K that is absent or no integer, and a failed read all give -1.
// No row expects that value, so each of them ends as a mismatch.
std::int64_t knife_value(const std::string& text)
{
    auto document = GenICam::create_genicam_doc(std::string_view(text), 0);
    if (!document)
        return -1;
    auto* knife = dynamic_cast<GenICam::IInteger*>(document->find_node("K"));
    return knife == nullptr ? -1 : knife->get_val(0).value_or(-1);
}

// Parses a fresh document on each call, so a write never carries over to the next check. A refused
// write gives -2, which keeps it apart from the -1 of a failed parse or read.
std::int64_t knife_value_after_write(const std::string& text, const char* target)
{
    auto document = GenICam::create_genicam_doc(std::string_view(text), 0);
    if (!document)
        return -1;
    GenICam::INode* node = document->find_node(target);
    if (auto* boolean = dynamic_cast<GenICam::IBoolean*>(node); boolean != nullptr && boolean->set_val(false, 0))
        return -2;
    if (auto* enumeration = dynamic_cast<GenICam::IEnumeration*>(node);
        enumeration != nullptr && enumeration->set_val(enumeration->get_entry_by_name("Low"), 0))
        return -2;
    return dynamic_cast<GenICam::IInteger&>(*document->find_node("K")).get_val(0).value_or(-1);
}

// The plain tests further down use the same name but not this fixture. The instantiation prefix
// kinds/ makes the parameterised suite a separate one for GoogleTest.
class formula_variable_targets : public ::testing::TestWithParam<variable_case> {};

TEST_P(formula_variable_targets, become_integer_nodes_of_the_same_value)
{
    const auto& row = GetParam();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(fmt::format(R"(<RegisterDescription>{}
        <IntSwissKnife Name="K"><pVariable Name="V">{}</pVariable><Formula>V + 10</Formula></IntSwissKnife>
        <Port Name="Device"/></RegisterDescription>)",
                                                 row.nodes, row.variable_target)
                                         .c_str()));
    const std::string original = document_text(document);
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document).size(), 1U);
    // Stops the test when the starting value is off, since the comparisons after the rewrite would
    // then say nothing.
    ASSERT_EQ(knife_value(original), row.before);

    // Changes the document in place, which is why the original text was saved beforehand.
    genicam_gen::read_formula_variables_from_integers(document);
    const std::string rewritten = document_text(document);
    EXPECT_EQ(document.select_node("//IntSwissKnife[@Name='K']/pVariable").node().text().get(),
              std::string(row.rewritten_target));
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document), names{});
    EXPECT_EQ(knife_value(rewritten), row.before) << rewritten;
    // The write goes to the Boolean or Enumeration under its old name, not to the integer that V
    // now reads. K follows only if both still share one value. The original text must give the
    // same result, so the rewrite does not alter behaviour.
    EXPECT_EQ(knife_value_after_write(rewritten, row.variable_target), row.after_write) << rewritten;
    EXPECT_EQ(knife_value_after_write(original, row.variable_target), row.after_write);
}

// V may go straight to Raw when Raw holds the very number V stands for. With OnValue 5 and
// OffValue 7 it does not: Raw is 5 while true counts as 1, so K would read 15 instead of 11, and a
// separate integer BIntegerValue is needed. A node that holds its own value gets such an integer
// too, and if the name is taken a 2 is appended.
INSTANTIATE_TEST_SUITE_P(
    kinds, formula_variable_targets,
    ::testing::Values(
        variable_case{"boolean_over_an_integer",
                      R"(<Integer Name="Raw"><Value>1</Value></Integer><Boolean Name="B"><pValue>Raw</pValue></Boolean>)",
                      "B", "Raw", 11, 10},
        variable_case{"boolean_over_an_integer_of_other_values",
                      R"(<Integer Name="Raw"><Value>5</Value></Integer>
                         <Boolean Name="B"><pValue>Raw</pValue><OnValue>5</OnValue><OffValue>7</OffValue></Boolean>)",
                      "B", "BIntegerValue", 11, 10},
        variable_case{"boolean_holding_its_value", R"(<Boolean Name="B"><Value>true</Value></Boolean>)", "B",
                      "BIntegerValue", 11, 10},
        variable_case{"boolean_whose_holder_name_is_taken",
                      R"(<Integer Name="BIntegerValue"><Value>9</Value></Integer>
                         <Boolean Name="B"><Value>true</Value></Boolean>)",
                      "B", "BIntegerValue2", 11, 10},
        variable_case{"enumeration_over_an_integer",
                      R"(<Integer Name="Raw"><Value>3</Value></Integer>
                         <Enumeration Name="E"><pValue>Raw</pValue><EnumEntry Name="Low"><Value>0</Value></EnumEntry>
                         <EnumEntry Name="High"><Value>3</Value></EnumEntry></Enumeration>)",
                      "E", "Raw", 13, 10},
        variable_case{"selector_holding_its_value",
                      R"(<Group Comment="Selectors"><Enumeration Name="E"><EnumEntry Name="Low"><Value>0</Value>
                         </EnumEntry><EnumEntry Name="High"><Value>3</Value></EnumEntry><Value>3</Value>
                         </Enumeration></Group>)",
                      "E", "EIntegerValue", 13, 10}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// ".Entry" variables name an enumeration's entries, which only the
// enumeration has; Integer and Float variables are left alone.
TEST(formula_variable_targets, leave_entry_specifiers_and_integers)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<RegisterDescription>
        <Enumeration Name="E"><Value>0</Value><EnumEntry Name="Low"><Value>0</Value></EnumEntry></Enumeration>
        <Integer Name="I"><Value>1</Value></Integer><Float Name="F"><Value>1.5</Value></Float>
        <SwissKnife Name="K"><pVariable Name="E.Entry.Low">E</pVariable><pVariable Name="I">I</pVariable>
          <pVariable Name="F">F</pVariable><Formula>I + F</Formula></SwissKnife></RegisterDescription>)"));
    // Comparing the whole text catches an added node as well as a changed target.
    const std::string before = document_text(document);
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document), names{});
    genicam_gen::read_formula_variables_from_integers(document);
    EXPECT_EQ(document_text(document), before);
}

// A register's address formula declared inside the register is evaluated as
// any other formula: its selector variable becomes an integer node too, and
// the register lies where it did.
TEST(formula_variable_targets, reach_formulas_declared_inside_registers)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<RegisterDescription>
        <Port Name="Device"/>
        <Enumeration Name="FileSelector"><EnumEntry Name="A"><Value>1</Value></EnumEntry>
          <EnumEntry Name="B"><Value>2</Value></EnumEntry><Value>2</Value></Enumeration>
        <Register Name="R"><Address>0x100</Address>
          <IntSwissKnife Name="R_Offset"><pVariable Name="SEL">FileSelector</pVariable><Formula>SEL * 8</Formula>
          </IntSwissKnife><Length>4</Length><AccessMode>RO</AccessMode><pPort>Device</pPort></Register>
        </RegisterDescription>)"));
    // Goes through the parser, so the address includes the nested formula. The result is -1 if the
    // document does not parse, R is not a register or the address cannot be computed.
    const auto address = [](const pugi::xml_document& xml) -> std::int64_t {
        auto parsed = GenICam::create_genicam_doc(std::string_view(document_text(xml)), 0);
        auto* reg = parsed ? dynamic_cast<GenICam::IRegister*>(parsed->find_node("R")) : nullptr;
        return reg == nullptr ? -1 : reg->get_address(0).value_or(-1);
    };
    // The selector holds 2, so the offset is 2 * 8 = 16 and the register lies at 0x100 + 0x10 =
    // 0x110. If the formula were ignored the address would be 0x100.
    EXPECT_EQ(address(document), 0x110);
    // The finding names the formula node R_Offset, not the register R that encloses it.
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document),
              names{"R_Offset.SEL -> FileSelector (Enumeration)"});
    genicam_gen::read_formula_variables_from_integers(document);
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document), names{});
    EXPECT_EQ(address(document), 0x110);
}

// A Converter is searched like the other formula nodes. B is also its pValue, yet there is one
// finding only, because just the pVariable entries are examined.
TEST(formula_variable_targets, findings_name_node_variable_and_kind)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<RegisterDescription>
        <Boolean Name="B"><Value>true</Value></Boolean>
        <Converter Name="C"><pVariable Name="X">B</pVariable><FormulaTo>TO</FormulaTo><FormulaFrom>FROM</FormulaFrom>
          <pValue>B</pValue></Converter></RegisterDescription>)"));
    EXPECT_EQ(genicam_gen::non_integer_formula_variables(document), names{"C.X -> B (Boolean)"});
}

} // namespace
