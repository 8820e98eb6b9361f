// The names a formula may use: Constants parsed by the formula's number kind,
// ".Entry" constants taken from enumeration entries, the argument names of a
// Converter, and which of two entries of one name wins.
#include "genicam_parser/impl/formula_name_lookup.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/impl/genicam_doc.h"
#include "genicam_parser/impl/ieval.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;

// Mono8 has a NumericValue that differs from its Value, so a test can tell which one was taken.
// Mono16 has only a Value, and the NumericValue of Huge lies far outside the 64-bit integer range.
constexpr const char* pixel_format = R"(<Enumeration Name="PixelFormat"><pValue>PixelFormatValue</pValue>
      <EnumEntry Name="Mono8"><Value>17301505</Value><NumericValue>2.9</NumericValue></EnumEntry>
      <EnumEntry Name="Mono16"><Value>17825799</Value></EnumEntry>
      <EnumEntry Name="Huge"><Value>3</Value><NumericValue>1e300</NumericValue></EnumEntry>
    </Enumeration>
    <Integer Name="PixelFormatValue"><Value>17301505</Value></Integer>)";

// One Constant and the result of a formula made of its name alone. expected is a double for both
// kinds and is cast for the integer one, so integer rows need values that a double holds exactly.
struct constant_case {
    const char* name;
    const char* element;  // IntSwissKnife or SwissKnife
    const char* children; // naming C
    double expected;      // the formula "C"
};

class formula_constants : public ::testing::TestWithParam<constant_case> {};

TEST_P(formula_constants, are_parsed_by_the_number_kind_of_the_formula)
{
    const auto& row = GetParam();
    // Captures from before the load, since constants are parsed then and any complaint about them
    // would be logged at that point.
    const log_capture log;
    auto document = load_nodes(fmt::format(R"({0}<{1} Name="K">{2}<Formula>C</Formula></{1}>)", pixel_format,
                                           row.element, row.children));
    // An IntSwissKnife is read as an IInteger and a SwissKnife as an IFloat, so the two kinds need
    // separate lookups.
    if (std::string(row.element) == "IntSwissKnife") {
        EXPECT_EQ(node<IInteger>(*document, "K").get_val(0), static_cast<std::int64_t>(row.expected));
    } else {
        EXPECT_EQ(node<IFloat>(*document, "K").get_val(0), row.expected);
    }
    // Text left over after the number is no error: 1.5 read as an integer gives 1 with nothing
    // logged.
    EXPECT_TRUE(log.messages().empty());
}

// The text 0x10 shows the difference between the kinds: the integer parser takes it as hexadecimal
// 16, while the float parser reads the 0 and stops at the x. With two constants named C, the first
// one, 4, stays.
INSTANTIATE_TEST_SUITE_P(
    formula_name_lookup, formula_constants,
    ::testing::Values(
        constant_case{"integer_stops_at_the_point", "IntSwissKnife", R"(<Constant Name="C">1.5</Constant>)", 1},
        constant_case{"integer_reads_hexadecimal", "IntSwissKnife", R"(<Constant Name="C">0x10</Constant>)", 16},
        constant_case{"float_stops_at_the_x", "SwissKnife", R"(<Constant Name="C">0x10</Constant>)", 0.0},
        constant_case{"float_keeps_the_fraction", "SwissKnife", R"(<Constant Name="C">2.25</Constant>)", 2.25},
        constant_case{"first_of_two_names_wins", "IntSwissKnife",
                      R"(<Constant Name="C">4</Constant><Constant Name="C">5</Constant>)", 4}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// variable_name is used twice, as the Name of the pVariable and as the whole formula, so the
// result is the entry's constant itself. target is the node named in the pVariable's text.
struct entry_case {
    const char* name;
    const char* element;
    const char* variable_name;
    const char* target;
    double expected;
};

class entry_constants : public ::testing::TestWithParam<entry_case> {};

TEST_P(entry_constants, take_the_numeric_value_else_the_value)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(fmt::format(R"({0}<{1} Name="K"><pVariable Name="{2}">{3}</pVariable>
        <Formula>{2}</Formula></{1}>)",
                                           pixel_format, row.element, row.variable_name, row.target));
    if (std::string(row.element) == "IntSwissKnife") {
        EXPECT_EQ(node<IInteger>(*document, "K").get_val(0), static_cast<std::int64_t>(row.expected));
    } else {
        EXPECT_EQ(node<IFloat>(*document, "K").get_val(0), row.expected);
    }
    EXPECT_TRUE(log.messages().empty());
    // A variable would make the enumeration list the knife as a dependent. The constant is fixed
    // at load, so later changes to the enumeration's selection do not concern the knife.
    EXPECT_TRUE(document->find_node("PixelFormat")->get_eval()->get_dependents().empty())
        << "an entry is a constant, not a variable";
}

// The part before .Entry. is free, SEL or X here, and the part after it picks the entry. Mono8
// gives its NumericValue 2.9, cut to 2 for an integer formula. Mono16 has none and gives its Value
// 17825799.
INSTANTIATE_TEST_SUITE_P(
    formula_name_lookup, entry_constants,
    ::testing::Values(entry_case{"integer_truncates_2_9", "IntSwissKnife", "SEL.Entry.Mono8", "PixelFormat", 2},
                      entry_case{"float_keeps_2_9", "SwissKnife", "SEL.Entry.Mono8", "PixelFormat", 2.9},
                      entry_case{"integer_without_numeric_value", "IntSwissKnife", "SEL.Entry.Mono16", "PixelFormat",
                                 17825799},
                      entry_case{"float_without_numeric_value", "SwissKnife", "X.Entry.Mono16", "PixelFormat",
                                 17825799.0}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// A child element that must be refused and the exact text of the first message this causes.
struct refused_case {
    const char* name;
    const char* children;
    const char* message;
};

class refused_names : public ::testing::TestWithParam<refused_case> {};

// The formula names "C"; a refused element leaves it unknown, so the formula
// does not compile and the node answers 0x80000004.
TEST_P(refused_names, are_logged_and_leave_the_name_unknown)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(
        fmt::format(R"({}<SwissKnife Name="K">{}<Formula>C</Formula></SwissKnife>)", pixel_format, row.children));
    EXPECT_EQ(node<IFloat>(*document, "K").get_val(0).error(), make_error_code(errors::not_implemented));
    ASSERT_FALSE(log.messages().empty());
    // The refusal must come first, ahead of the messages that follow from the unknown name.
    EXPECT_EQ(log.messages().front(), row.message);
    EXPECT_EQ(log.lines().front().level, 1);
    // Checked with Contains, because the position of this later message and what else is logged
    // are left open.
    EXPECT_THAT(log.messages(), ::testing::Contains("SwissKnife ('K'). failed to evaluate 'C'."));
}

// A missing node and a node that is no enumeration give the same message. A found enumeration
// without the wanted entry gives another one, as does a name that ends at .Entry and so names no
// entry.
INSTANTIATE_TEST_SUITE_P(
    formula_name_lookup, refused_names,
    ::testing::Values(
        refused_case{"constant_without_name", "<Constant>3</Constant>",
                     "SwissKnife ('K'). Failed to parse Constant xml-node, because it has no 'Name' "
                     "attribute content='3'."},
        refused_case{"constant_that_is_no_number", R"(<Constant Name="C">abc</Constant>)",
                     "SwissKnife ('K'). Failed to parse Constant named='C' content='abc'."},
        refused_case{"entry_of_a_missing_node", R"(<pVariable Name="C.Entry.Mono8">Nothing</pVariable>)",
                     "SwissKnife ('K'). Did not find enumeration for pVariable 'C.Entry.Mono8' with '.Entry' "
                     "specifier."},
        refused_case{"entry_of_an_integer", R"(<pVariable Name="C.Entry.Mono8">PixelFormatValue</pVariable>)",
                     "SwissKnife ('K'). Did not find enumeration for pVariable 'C.Entry.Mono8' with '.Entry' "
                     "specifier."},
        refused_case{"entry_not_in_the_enumeration", R"(<pVariable Name="C.Entry.Mono12">PixelFormat</pVariable>)",
                     "SwissKnife ('K'). Did not find entry in enumeration for pVariable 'C.Entry.Mono12' with "
                     "'.Entry' specifier."},
        refused_case{"entry_specifier_without_entry", R"(<pVariable Name="C.Entry">PixelFormat</pVariable>)",
                     "SwissKnife ('K'). Did not find entry in enumeration for pVariable 'C.Entry' with '.Entry' "
                     "specifier."}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The huge NumericValue is a fine float constant; an integer formula refuses it
// rather than truncate it out of range.
TEST(formula_name_lookup, a_huge_numeric_value_is_only_a_float_constant)
{
    const log_capture log;
    // Huge also has a Value of 3, but the integer formula does not fall back to it: once a
    // NumericValue is present, it alone decides.
    auto refused = load_nodes(fmt::format(R"({}<IntSwissKnife Name="K">
        <pVariable Name="H.Entry.Huge">PixelFormat</pVariable>
        <Formula>H.Entry.Huge</Formula></IntSwissKnife>)",
                                          pixel_format));
    // The refused constant leaves its name unknown, so the error is the one for a formula that
    // does not compile.
    EXPECT_EQ(node<IInteger>(*refused, "K").get_val(0).error(), make_error_code(errors::not_implemented));
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().front(), "IntSwissKnife ('K'). Entry 'Huge' of the enumeration has no integer "
                                      "reading for pVariable with '.Entry' specifier.");
    // The same entry and formula in a SwissKnife, where 1e300 fits a double and is taken
    // unchanged.
    auto document = load_nodes(fmt::format(R"({}<SwissKnife Name="K">
        <pVariable Name="H.Entry.Huge">PixelFormat</pVariable>
        <Formula>H.Entry.Huge</Formula></SwissKnife>)",
                                           pixel_format));
    EXPECT_EQ(node<IFloat>(*document, "K").get_val(0), 1e300);
}

TEST(formula_name_lookup, to_and_from_are_the_argument_only_in_a_converter)
{
    const log_capture log;
    // W and the constant 9 are decoys under the argument's names. In Conv, FROM + TO must be 5 + 5
    // = 10; if the declared names won, it would be 9 + 100 = 109, and a mix would give 105 or 14.
    auto document = load_nodes(R"(<Integer Name="V"><Value>5</Value></Integer>
        <Integer Name="W"><Value>100</Value></Integer>
        <IntConverter Name="Conv"><pVariable Name="TO">W</pVariable><Constant Name="FROM">9</Constant>
          <pValue>V</pValue><FormulaTo>TO</FormulaTo><FormulaFrom>FROM + TO</FormulaFrom></IntConverter>
        <IntSwissKnife Name="Named"><pVariable Name="TO">W</pVariable><Formula>TO + 1</Formula></IntSwissKnife>
        <IntSwissKnife Name="Unnamed"><Formula>FROM + 1</Formula></IntSwissKnife>)");
    EXPECT_EQ(node<IInteger>(*document, "Conv").get_val(0), 10) << "both names denote the pValue's 5";
    // A knife has no argument, so TO is an ordinary variable here and reads W: 100 + 1 = 101.
    EXPECT_EQ(node<IInteger>(*document, "Named").get_val(0), 101);
    // Without a declaration FROM means nothing in a knife. The load itself goes through, and the
    // node answers with an error when read.
    EXPECT_EQ(node<IInteger>(*document, "Unnamed").get_val(0).error(), make_error_code(errors::not_implemented));
    EXPECT_THAT(log.messages(), ::testing::Contains("IntSwissKnife ('Unnamed'). Failed to map variable 'FROM' to "
                                                    "either a constant or a pValue."));
}

// The lookup answers the compiler directly: the argument, a variable id, an
// expression's program or a constant, in that order of precedence.
TEST(formula_name_lookup, answers_each_kind_of_name)
{
    using namespace GenICam::impl::converter;
    // The flag selects the behaviour of a Converter, in which FROM and TO stand for the argument
    // without being added.
    formula_name_lookup lookup(true);
    // Room for the four entries added below, one of them an expression. Resolving an expression
    // hands out a pointer to its program, so the stored programs must not move afterwards.
    lookup.reserve(4, 1);
    lookup.add({.name = "A", .variable_id = 1000});
    lookup.add({.name = "C", .constant = math_parser::tValue::from_double(0.5)});
    // A second entry under a taken name. It is accepted without an error but must not replace the
    // variable added first.
    lookup.add({.name = "A", .constant = math_parser::tValue::from_integer(3)});
    ASSERT_TRUE(lookup.add_expression("E", math_parser::compiled_formula_data{}));
    // The one reserved place is in use, so this is refused rather than growing the storage.
    EXPECT_FALSE(lookup.add_expression("F", math_parser::compiled_formula_data{}))
        << "a second expression would move the first";

    // FROM was never added; it resolves because the lookup was built for a converter.
    EXPECT_EQ(lookup.resolve("FROM").variable_id, argument_variable_id);
    // The first A still answers with its variable id, not with the constant 3 added later.
    EXPECT_EQ(lookup.resolve("A").variable_id, 1000u);
    EXPECT_EQ(lookup.resolve("C").constant, math_parser::tValue::from_double(0.5));
    EXPECT_NE(lookup.resolve("E").expression_program, nullptr);
    // The refused expression has left no entry behind, so its name is unknown rather than bound to
    // an empty program.
    EXPECT_FALSE(lookup.resolve("F").found);
    EXPECT_FALSE(lookup.resolve("a").found) << "names are case-sensitive";
}

} // namespace
