// Binding a formula node's pVariables: ids in binding order, the ".Min",
// ".Max" and ".Inc" specifiers, conversion into the formula's number kind,
// names that are bound once only, Expressions in document order, and the
// dependency that lets a variable's change reach the formula node.
#include "genicam_parser/impl/variable_map_impl.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/iport.h"
#include "genicam_parser/impl/formula_name_lookup.h"
#include "genicam_parser/impl/genicam_doc.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/math_parser/formula_compiler.h"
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
using genicam_test::code;
using ::testing::Contains;

// Shared nodes put in front of the formula node under test. Value, Min, Max and Inc differ within
// Width and within Gain, so reading the wrong property gives a wrong number. Mode takes its value
// from Seven through pValue, so its rows also read through a second node.
constexpr const char* variables = R"(
    <Integer Name="Width"><Value>640</Value><Min>16</Min><Max>4096</Max><Inc>8</Inc></Integer>
    <Float Name="Gain"><Value>2.5</Value><Min>0.5</Min><Max>24</Max><Inc>0.25</Inc></Float>
    <Float Name="Negative"><Value>-2.5</Value></Float>
    <Integer Name="Seven"><Value>7</Value></Integer>
    <Enumeration Name="Mode"><pValue>Seven</pValue><EnumEntry Name="A"><Value>7</Value></EnumEntry></Enumeration>
    <Boolean Name="Flag"><Value>1</Value></Boolean>)";

// One row of the read table; the name also becomes the suffix of the generated test name, so it
// has to be unique and made of letters, digits and underscores.
struct read_case {
    const char* name;
    const char* element; // IntSwissKnife or SwissKnife
    const char* target;
    const char* variable_name;
    double expected; // the formula is the variable's name
};

class variable_reads : public ::testing::TestWithParam<read_case> {};

// Loads the shared nodes plus one formula node K and reads K. The variable name goes into both the
// pVariable and the formula, so a specifier such as "W.Min" has to be recognised as part of the
// name in both places. The factor 1 leaves the bound number as it is.
TEST_P(variable_reads, give_the_value_or_limit_in_the_formulas_number_kind)
{
    const auto& row = GetParam();
    // Created before the load, so it covers messages from binding as well as from the later read.
    const log_capture log;
    auto document = load_nodes(fmt::format(R"({0}<{1} Name="K"><pVariable Name="{2}">{3}</pVariable>
        <Formula>{2} * 1</Formula></{1}>)",
                                           variables, row.element, row.variable_name, row.target));
    // The element decides which interface K is read through. Integer rows hold whole numbers, so
    // the cast from double loses nothing.
    if (std::string(row.element) == "IntSwissKnife") {
        EXPECT_EQ(node<IInteger>(*document, "K").get_val(0), static_cast<std::int64_t>(row.expected));
    } else {
        // Exact comparison is sound here because 0.5, 0.25, 7 and 1 have exact binary
        // representations.
        EXPECT_EQ(node<IFloat>(*document, "K").get_val(0), row.expected);
    }
    EXPECT_TRUE(log.messages().empty());
}

// Float variables are rounded to the nearest integer in an IntSwissKnife, halves away from zero:
// 2.5 gives 3, -2.5 gives -3 and the minimum 0.5 gives 1. In a SwissKnife 0.5 and 0.25 stay as
// they are. "Width.Minimum" merely begins like ".Min", so it reads the value 640 and not the
// minimum 16.
INSTANTIATE_TEST_SUITE_P(
    variable_map_impl, variable_reads,
    ::testing::Values(read_case{"integer_value", "IntSwissKnife", "Width", "W", 640},
                      read_case{"integer_min", "IntSwissKnife", "Width", "W.Min", 16},
                      read_case{"integer_max", "IntSwissKnife", "Width", "W.Max", 4096},
                      read_case{"integer_inc", "IntSwissKnife", "Width", "W.Inc", 8},
                      read_case{"float_value_rounds_up", "IntSwissKnife", "Gain", "G", 3},
                      read_case{"float_value_rounds_away_from_zero", "IntSwissKnife", "Negative", "N", -3},
                      read_case{"float_min_rounds", "IntSwissKnife", "Gain", "G.Min", 1},
                      read_case{"float_min", "SwissKnife", "Gain", "G.Min", 0.5},
                      read_case{"float_inc", "SwissKnife", "Gain", "G.Inc", 0.25},
                      read_case{"integer_widens_in_a_float_formula", "SwissKnife", "Seven", "S", 7.0},
                      read_case{"enumeration_value", "IntSwissKnife", "Mode", "M", 7},
                      read_case{"boolean_value", "SwissKnife", "Flag", "B", 1.0},
                      read_case{"specifier_is_a_whole_suffix", "IntSwissKnife", "Width", "Width.Minimum", 640}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// Seven is an Integer node, and 7 / 2 worked out on integers would give 3; 3.5 shows that the
// division runs on doubles.
TEST(variable_map_impl, a_float_formula_divides_a_widened_integer_as_a_double)
{
    auto document = load_nodes(fmt::format(
        R"({}<SwissKnife Name="K"><pVariable Name="S">Seven</pVariable><Formula>S / 2</Formula></SwissKnife>)",
        variables));
    EXPECT_EQ(node<IFloat>(*document, "K").get_val(0), 3.5);
}

// One pVariable that cannot be bound, with the message that binding is expected to log for it. An
// empty message means that only the general "Failed to map variable" line is expected.
struct unbound_case {
    const char* name;
    const char* variable_name;
    const char* target;
    const char* message;
};

class unbound_variables : public ::testing::TestWithParam<unbound_case> {};

// A pVariable that fails to bind leaves its name unknown to the compiler, so the formula does not
// compile and reading K reports an error. The target must also be left without K among its
// dependents.
TEST_P(unbound_variables, leave_the_name_unknown_and_register_no_dependency)
{
    const auto& row = GetParam();
    const log_capture log;
    auto document = load_nodes(fmt::format(R"({0}<IntSwissKnife Name="K"><pVariable Name="{1}">{2}</pVariable>
        <Formula>{1}</Formula></IntSwissKnife>)",
                                           variables, row.variable_name, row.target));
    // The node still loads; the failure shows on reading, as not_implemented and not as
    // formula_error.
    EXPECT_EQ(node<IInteger>(*document, "K").get_val(0).error(), code(errors::not_implemented));
    // The expected lines stand in the order of logging: the binding message, if there is one,
    // comes before the compiler's complaint about the name.
    std::vector<std::string> expected;
    if (*row.message != '\0') {
        expected.push_back(row.message);
    }
    expected.push_back(fmt::format("IntSwissKnife ('K'). Failed to map variable '{}' to either a constant or a pValue.",
                                   row.variable_name));
    const auto messages = log.messages();
    // Has to be an ASSERT: the next check forms an iterator expected.size() places into messages,
    // which must not run past the end.
    ASSERT_GE(messages.size(), expected.size());
    // Only the leading messages are compared, so further lines after them do not fail the test.
    EXPECT_EQ(std::vector(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(expected.size())), expected);
    // In the row whose target is missing from the document there is no node to ask, and the
    // dependency check is skipped.
    if (INode* target = document->find_node(row.target)) {
        EXPECT_TRUE(target->get_eval()->get_dependents().empty());
    }
}

// An Enumeration is refused for all three specifiers and a Boolean for ".Min", although the plain
// value of either can be bound. A target that does not exist adds no binding message of its own.
INSTANTIATE_TEST_SUITE_P(
    variable_map_impl, unbound_variables,
    ::testing::Values(
        unbound_case{"min_of_a_boolean", "B.Min", "Flag",
                     "IntSwissKnife ('K'). Invalid node type for pVariable 'B.Min' with '.Min' specifier."},
        unbound_case{"min_of_an_enumeration", "M.Min", "Mode",
                     "IntSwissKnife ('K'). Invalid node type for pVariable 'M.Min' with '.Min' specifier."},
        unbound_case{"max_of_an_enumeration", "M.Max", "Mode",
                     "IntSwissKnife ('K'). Invalid node type for pVariable 'M.Max' with '.Max' specifier."},
        unbound_case{"inc_of_an_enumeration", "M.Inc", "Mode",
                     "IntSwissKnife ('K'). Invalid node type for pVariable 'M.Inc' with '.Inc' specifier."},
        unbound_case{"missing_node_without_a_message", "X", "Nothing", ""}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

// The variable list of a node, bound again over the loaded document.
struct bound_lookup {
    // The node name must exist, as the result of find_node is dereferenced unchecked. The casts
    // are to references, so a node of another type throws std::bad_cast instead of leaving a null
    // pointer.
    explicit bound_lookup(std::unique_ptr<IGenICamDoc>& document, std::string_view formula_node)
        : services(dynamic_cast<impl::document_services&>(*document))
        , owner(dynamic_cast<impl::node_base_data&>(*document->find_node(formula_node)))
    {
        // The lookup takes its number kind from the map and is filled before the binding, which
        // then receives the same object.
        impl::converter::build_formula_name_lookup(lookup, services, owner.element(), map.integer_formula());
        map.resolve_converter_references(services, owner.element(), owner, lookup);
    }

    // Both references point into the document, which must outlive this object.
    impl::document_services& services;
    impl::node_base_data& owner;
    impl::converter::formula_name_lookup lookup{false};
    impl::converter::variable_map_impl map{true};
};

// Four pVariables, of which two get bound: "Skipped" names no node, and the second "A" repeats a
// name already taken.
TEST(variable_map_impl, numbers_bound_variables_from_1000_in_binding_order)
{
    auto document = load_nodes(fmt::format(R"({}<IntSwissKnife Name="K">
        <pVariable Name="A">Width</pVariable>
        <pVariable Name="Skipped">Nothing</pVariable>
        <pVariable Name="B">Seven</pVariable>
        <pVariable Name="A">Seven</pVariable>
        <Formula>A + B</Formula></IntSwissKnife>)",
                                           variables));
    bound_lookup bound(document, "K");
    EXPECT_EQ(bound.lookup.resolve("A").variable_id, 1000u);
    EXPECT_EQ(bound.lookup.resolve("B").variable_id, 1001u) << "an unbound pVariable takes no number";
    EXPECT_FALSE(bound.lookup.resolve("Skipped").found);
    ASSERT_EQ(bound.map.variables().size(), 2u) << "a second pVariable of one name is not bound";
    EXPECT_EQ(bound.map.variables()[0].node, document->find_node("Width"));
    // Width + Seven = 640 + 7 = 647. Had the second "A" replaced the first, the sum would be 7 + 7
    // = 14.
    EXPECT_EQ(node<IInteger>(*document, "K").get_val(0), 647);
}

// Runs hand-made programs of a single variable token, so ids that the compiler would not hand out
// can be tried as well.
TEST(variable_map_impl, evaluates_the_argument_and_refuses_ids_outside_the_variables)
{
    auto document = load_nodes(fmt::format(
        R"({}<IntSwissKnife Name="K"><pVariable Name="A">Width</pVariable><Formula>A</Formula></IntSwissKnife>)",
        variables));
    bound_lookup bound(document, "K");
    const auto run = [&](std::uint64_t id) {
        const math_parser::compiled_formula_data program(
            std::array{math_parser::output_token::variable(id)});
        return bound.map.exec_formula(program, 0, math_parser::tValue::from_double(-2.5));
    };
    // Id 512 stands for the argument of exec_formula. It comes back as -2.5, whereas a bound Float
    // variable of that value is rounded to -3 in an integer formula.
    EXPECT_EQ(run(512), math_parser::tValue::from_double(-2.5)) << "the argument is not converted";
    EXPECT_EQ(run(1000), math_parser::tValue::from_integer(640));
    // One variable is bound, so 1000 is the sole valid variable id; 1001 lies just past it and 999
    // just before the range.
    EXPECT_EQ(run(1001).error(), code(errors::formula_error));
    EXPECT_EQ(run(999).error(), code(errors::formula_error));
}

// The Constant wins although the pVariable comes first in the document: the result is 7 and not
// Width's 640. The hidden pVariable is not bound at all, hence no dependent on Width.
TEST(variable_map_impl, a_constant_hides_a_pvariable_of_its_name)
{
    auto document = load_nodes(fmt::format(R"({}<IntSwissKnife Name="K"><pVariable Name="C">Width</pVariable>
        <Constant Name="C">7</Constant><Formula>C</Formula></IntSwissKnife>)",
                                           variables));
    EXPECT_EQ(node<IInteger>(*document, "K").get_val(0), 7);
    EXPECT_TRUE(document->find_node("Width")->get_eval()->get_dependents().empty());
}

// In "Later", First refers to Second before Second is known and fails to compile, yet the node
// still evaluates because its formula needs Second alone. In "Earlier" the chain is 640 / 2 = 320,
// then 321, then 642.
TEST(variable_map_impl, expressions_use_earlier_expressions_only)
{
    const log_capture log;
    auto document = load_nodes(fmt::format(R"({}<IntSwissKnife Name="Later">
          <Expression Name="First">Second + 1</Expression><Expression Name="Second">2</Expression>
          <Formula>Second</Formula></IntSwissKnife>
        <IntSwissKnife Name="Earlier"><pVariable Name="W">Width</pVariable>
          <Expression Name="First">W / 2</Expression><Expression Name="Second">First + 1</Expression>
          <Formula>Second * 2</Formula></IntSwissKnife>)",
                                           variables));
    EXPECT_EQ(node<IInteger>(*document, "Later").get_val(0), 2);
    EXPECT_THAT(log.messages(), Contains("IntSwissKnife ('Later'). Failed to compile Expression named='First' "
                                         "content='Second + 1'."));
    EXPECT_EQ(node<IInteger>(*document, "Earlier").get_val(0), 642);
    // 320 lies within Width's limits and on its increment, as 16 + 38 * 8 = 320. The chain then
    // gives 160, 161 and 322.
    node<IInteger>(*document, "Width").set_val(320, 0);
    EXPECT_EQ(node<IInteger>(*document, "Earlier").get_val(0), 322) << "expression tokens read the variable afresh";
}

// Checks the dependency in both directions: a write to Width notifies K, and K lists Width's
// evaluator among its value links.
TEST(variable_map_impl, a_variable_change_reaches_the_formula_node)
{
    auto document = load_nodes(fmt::format(
        R"({}<IntSwissKnife Name="K"><pVariable Name="W">Width</pVariable><Formula>W * 2</Formula></IntSwissKnife>)",
        variables));
    auto& formula = node<IInteger>(*document, "K");
    int notified = 0;
    formula.set_callback([&](INode&) { ++notified; });
    // set_val returns an error that converts to true on failure, so false means that the write
    // succeeded.
    ASSERT_FALSE(node<IInteger>(*document, "Width").set_val(1024, 0));
    // One write must lead to exactly one call of the callback.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(formula.get_val(0), 2048);

    impl::node_set links;
    formula.get_eval()->collect_value_links(links);
    EXPECT_TRUE(links.contains(document->find_node("Width")->get_eval()));
}

// The register's port is not bound, so reading R fails. K has to pass on that very error instead
// of replacing it with formula_error.
TEST(variable_map_impl, a_variable_read_error_ends_the_evaluation_unchanged)
{
    auto document = load_nodes(R"(<IntReg Name="R"><Address>0</Address><Length>4</Length><pPort>Device</pPort></IntReg>
        <IntSwissKnife Name="K"><pVariable Name="R">R</pVariable><Formula>R + 1</Formula></IntSwissKnife>)");
    EXPECT_EQ(node<IInteger>(*document, "K").get_val(0).error(), code(errors::port_not_bound));
}

// K is bound to itself, so reading it would need its own value first. Without a stop, the read
// would recurse until the stack is exhausted.
TEST(variable_map_impl, a_formula_that_reads_itself_fails_instead_of_recursing)
{
    auto document = load_nodes(R"(<IntSwissKnife Name="K"><pVariable Name="K">K</pVariable>
        <Formula>K + 1</Formula></IntSwissKnife>)");
    EXPECT_EQ(node<IInteger>(*document, "K").get_val(0).error(), code(errors::invalid_document));
}

} // namespace
