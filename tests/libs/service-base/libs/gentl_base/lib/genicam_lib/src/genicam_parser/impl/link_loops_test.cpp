// Loops of value links (pValue, pIndex, pVariable, a converter's pValue) of
// one, two and three nodes of every kind with such a link: every access
// through the loop ends with an error, never a hang or a stack overflow,
// and the log names the nodes of the loop. Loops of state links through two
// or three nodes fail closed, with one log line naming them.
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/access_flags.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace GenICam;
using genicam_test::code;
using genicam_test::load_nodes;
using genicam_test::log_capture;

struct loop_kind {
    const char* name;
    /// Node {0} whose value link leads to node {1}.
    const char* element;
    // Tells the test which interface to cast the node to; it has to match what the element in the
    // same row creates.
    interface_kind kind;
};

// Each element is a format string, so a literal brace in it would have to be doubled. Rows that
// need a link outside the loop use the helper nodes Plain and One, leaving a single link that
// leads round. One holds 1 and so selects the entry with Index="1".
const loop_kind loop_kinds[] = {
    {"integer_pvalue", R"(<Integer Name="{0}"><pValue>{1}</pValue></Integer>)", interface_kind::IInteger},
    {"float_pvalue", R"(<Float Name="{0}"><pValue>{1}</pValue></Float>)", interface_kind::IFloat},
    {"int_converter_pvalue",
     R"(<IntConverter Name="{0}"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>{1}</pValue>
        </IntConverter>)",
     interface_kind::IInteger},
    {"converter_pvalue",
     R"(<Converter Name="{0}"><FormulaTo>FROM</FormulaTo><FormulaFrom>TO</FormulaFrom><pValue>{1}</pValue>
        </Converter>)",
     interface_kind::IFloat},
    {"int_converter_pvariable",
     R"(<IntConverter Name="{0}"><pVariable Name="V">{1}</pVariable><FormulaTo>FROM</FormulaTo>
        <FormulaFrom>TO + V</FormulaFrom><pValue>Plain</pValue></IntConverter>)",
     interface_kind::IInteger},
    {"int_swissknife_pvariable",
     R"(<IntSwissKnife Name="{0}"><pVariable Name="V">{1}</pVariable><Formula>V + 1</Formula></IntSwissKnife>)",
     interface_kind::IInteger},
    {"swissknife_pvariable",
     R"(<SwissKnife Name="{0}"><pVariable Name="V">{1}</pVariable><Formula>V + 1</Formula></SwissKnife>)",
     interface_kind::IFloat},
    {"integer_pindex",
     R"(<Integer Name="{0}"><pIndex>{1}</pIndex><ValueIndexed Index="1">5</ValueIndexed>
        <ValueDefault>0</ValueDefault></Integer>)",
     interface_kind::IInteger},
    {"integer_pvalue_indexed",
     R"(<Integer Name="{0}"><pIndex>One</pIndex><pValueIndexed Index="1">{1}</pValueIndexed>
        <ValueDefault>0</ValueDefault></Integer>)",
     interface_kind::IInteger},
    {"float_pvalue_indexed",
     R"(<Float Name="{0}"><pIndex>One</pIndex><pValueIndexed Index="1">{1}</pValueIndexed>
        <ValueDefault>0</ValueDefault></Float>)",
     interface_kind::IFloat},
};

// kind points into the static table above and so stays valid for as long as the test parameters
// are kept.
struct loop_case {
    const loop_kind* kind;
    int length;
};

// Pairs each of the ten kinds with the lengths 1, 2 and 3, which gives 30 cases.
std::vector<loop_case> every_loop()
{
    std::vector<loop_case> cases;
    for (const loop_kind& kind : loop_kinds) {
        for (int length = 1; length <= 3; ++length) {
            cases.push_back({&kind, length});
        }
    }
    return cases;
}

std::string loop_document(const loop_case& row)
{
    std::string nodes = R"(<Integer Name="Plain"><Value>1</Value></Integer><Integer Name="One"><Value>1</Value></Integer>)";
    for (int index = 0; index < row.length; ++index) {
        // The remainder closes the ring: with length 3 the links run L0 to L1, L1 to L2 and L2 to
        // L0, and with length 1 L0 links to itself. The format string is chosen at run time, so it
        // needs fmt::runtime.
        nodes += fmt::format(fmt::runtime(row.kind->element), fmt::format("L{}", index),
                             fmt::format("L{}", (index + 1) % row.length));
    }
    return nodes;
}

/// Every access of an integer or float node; none may succeed.
template <typename I>
void expect_every_access_fails(I& tested)
{
    EXPECT_FALSE(tested.get_val(0).has_value());
    // A returned error counts as true. The second write skips the value check, so it shows that
    // the failure does not depend on that check alone.
    EXPECT_TRUE(tested.set_val(1, 0));
    EXPECT_TRUE(tested.set_val(1, access_flags::skip_value_check));
    EXPECT_FALSE(tested.has_valid_value_set());
    // The limits queried after this may succeed or fail. Their results are dropped, and the calls
    // only have to return.
    EXPECT_FALSE(tested.get_valid_value_set(0).has_value());
    (void)tested.get_min(0);
    (void)tested.get_max(0);
    (void)tested.get_inc(0);
}

class value_link_loop : public ::testing::TestWithParam<loop_case> {};

TEST_P(value_link_loop, fails_every_access_and_names_the_loop)
{
    const auto& row = GetParam();
    // Created before loading, so that lines written during the load count as well as those from
    // the accesses.
    const log_capture log;
    auto document = load_nodes(loop_document(row));
    // Each node of the loop is tested as a starting point. The trace adds its name to a failure
    // message, which would otherwise not tell which node failed.
    for (int index = 0; index < row.length; ++index) {
        const std::string name = fmt::format("L{}", index);
        SCOPED_TRACE(name);
        INode& tested = *document->find_node(name);
        EXPECT_FALSE(tested.is_available());
        // The cast is to a reference, so a node of the wrong kind throws and fails the test
        // instead of yielding a null pointer.
        if (row.kind->kind == interface_kind::IInteger) {
            expect_every_access_fails(dynamic_cast<IInteger&>(tested));
        } else {
            expect_every_access_fails(dynamic_cast<IFloat&>(tested));
        }
    }
    // One line names the whole loop, in the order its links run.
    std::string loop = "L0";
    // Builds the text to look for: "L0 -> L0" for length 1 and "L0 -> L1 -> L0" for length 2. The
    // start is repeated at the end to show that the loop closes.
    for (int index = 1; index <= row.length; ++index) {
        loop += fmt::format(" -> L{}", index % row.length);
    }
    const auto messages = log.messages();
    // A single line containing the text is enough. Further lines may be present, for instance from
    // the accesses that started at other nodes.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [&](const std::string& line) { return line.find(loop) != std::string::npos; }))
        << "no line names " << loop << (messages.empty() ? std::string() : "; first: " + messages.front());
}

INSTANTIATE_TEST_SUITE_P(shapes, value_link_loop, ::testing::ValuesIn(every_loop()), [](const auto& row_info) {
    return fmt::format("{}_{}", row_info.param.kind->name, row_info.param.length);
});

// link is the name of the state element. It is put into the document as a tag and also becomes
// part of the test name.
struct state_loop_case {
    const char* link;
    int length;
};

class state_link_loop : public ::testing::TestWithParam<state_loop_case> {};

TEST_P(state_link_loop, fails_closed_with_one_line_naming_the_nodes)
{
    const auto& row = GetParam();
    std::string nodes;
    for (int index = 0; index < row.length; ++index) {
        // Argument 2 is used twice, for the opening and the closing tag. The nodes have plain
        // values, so any failure comes from the state links alone.
        nodes += fmt::format(R"(<Integer Name="L{0}"><{2}>L{1}</{2}><Value>0</Value></Integer>)", index,
                             (index + 1) % row.length, row.link);
    }
    const log_capture log;
    auto document = load_nodes(nodes);
    // A lock fails in another way than the other two links: it blocks the write with node_locked,
    // while they make the node unavailable for reads and writes.
    const bool lock = std::string_view(row.link) == "pIsLocked";
    // The accesses are repeated so that the check of the log below can show that the loop is
    // reported once and not again on each access.
    for (int repeat = 0; repeat < 3; ++repeat) {
        auto& first = dynamic_cast<IInteger&>(*document->find_node("L0"));
        if (lock) {
            // A lock that cannot be read counts as locked.
            EXPECT_TRUE(first.is_locked());
            EXPECT_EQ(first.set_val(1, 0), code(errors::node_locked));
        } else {
            EXPECT_FALSE(first.is_available());
            // is_available can only answer no; check_available also gives the cause, the invalid
            // document. Reads and writes report node_not_available instead.
            EXPECT_EQ(first.check_available(0), std::unexpected(code(errors::invalid_document)));
            EXPECT_EQ(first.set_val(1, 0), code(errors::node_not_available));
            EXPECT_EQ(first.get_val(0).error(), code(errors::node_not_available));
        }
    }
    std::string loop = "L0";
    for (int index = 1; index <= row.length; ++index) {
        loop += fmt::format(" -> L{}", index % row.length);
    }
    // Exactly one line is expected after three rounds of accesses. The check comes before the
    // other nodes are used, so it covers only accesses that started at L0.
    ASSERT_EQ(log.messages().size(), 1U) << ::testing::PrintToString(log.messages());
    EXPECT_NE(log.messages().front().find(loop), std::string::npos) << log.messages().front();
    // The other nodes of the loop fail closed too.
    for (int index = 1; index < row.length; ++index) {
        // Only the failure is checked here, not its code, so the same line serves locks and
        // availability links.
        auto& other = dynamic_cast<IInteger&>(*document->find_node(fmt::format("L{}", index)));
        EXPECT_TRUE(other.set_val(1, 0)) << index;
    }
}

// The lengths start at 2, so a state link from a node to itself is not among these cases.
INSTANTIATE_TEST_SUITE_P(shapes, state_link_loop,
                         ::testing::Values(state_loop_case{"pIsAvailable", 2}, state_loop_case{"pIsAvailable", 3},
                                           state_loop_case{"pIsImplemented", 2},
                                           state_loop_case{"pIsImplemented", 3}, state_loop_case{"pIsLocked", 2},
                                           state_loop_case{"pIsLocked", 3}),
                         [](const auto& row_info) { return fmt::format("{}_{}", row_info.param.link, row_info.param.length); });

} // namespace
