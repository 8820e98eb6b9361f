// Malformed and cyclic descriptions: every load and every access ends, with
// an error value or a logged reason, never a crash or an endless loop.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/invalidation_walks.h"
#include "support/log_capture.h"
#include "support/test_node_kinds.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;
using genicam_test::log_capture;

struct malformed_case {
    const char* name;
    // A std::string and not a C string, because the binary_junk row contains a zero byte. Its
    // length, 7, is given explicitly: three characters of the tag, the zero, two bytes above 0x7f
    // and the final '<'.
    std::string text;
    // The parser's reason as it appears inside the logged message, between the fixed text and the
    // offset.
    const char* reason;
};

class malformed_document : public ::testing::TestWithParam<malformed_case> {};

TEST_P(malformed_document, gives_no_document_and_logs_the_reason)
{
    const auto& row = GetParam();
    log_capture log;
    EXPECT_EQ(load_test_document(row.text), nullptr);
    // Exactly one line, so a broken text is reported once and no later loading step adds messages
    // about a tree that could not be read.
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines().front().level, 1);
    // Compared up to "offset=" and no further; the number after it is left open, so the rows need
    // not state where the parser stopped.
    EXPECT_TRUE(log.lines().front().message.starts_with(
        fmt::format("The XML document does contain errors : {} @ offset=", row.reason)))
        << log.lines().front().message;
}

// The rows range from texts without any element to damage after complete elements. In the last one
// the parser's own error on the trailing '<' is the reported reason, not the second root, because
// the text has to parse before its roots are looked at.
const malformed_case malformed_cases[] = {
    {"empty", "", "No document element found"},
    {"only_declaration", "<?xml version=\"1.0\"?>", "No document element found"},
    {"not_xml", "camera", "No document element found"},
    {"unclosed_root", "<RegisterDescription><Integer Name=\"A\">", "Start-end tags mismatch"},
    {"mismatched_tags", "<a><b></a></b>", "Start-end tags mismatch"},
    {"bad_attribute", "<a Name=x/>", "Error parsing element attribute"},
    {"truncated_comment", "<a><!-- x", "Error parsing comment"},
    {"binary_junk", std::string("<a>\0\xff\xfe<", 7), "Start-end tags mismatch"},
    {"two_roots_then_junk", "<a/><b/><", "Could not determine tag type"},
};

INSTANTIATE_TEST_SUITE_P(table, malformed_document, ::testing::ValuesIn(malformed_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(cyclic_document, pvalue_cycle_fails_reads_and_writes_with_invalid_document)
{
    log_capture log;
    // Two shapes of cycle: A and B read each other, and Self reads itself. Neither ever reaches a
    // node with a value of its own. Loading succeeds, so the cycle has to be caught at access
    // time.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="A"><pValue>B</pValue></Integer>
        <Integer Name="B"><pValue>A</pValue></Integer>
        <Integer Name="Self"><pValue>Self</pValue></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    for (const char* name : {"A", "B", "Self"}) {
        auto& node = static_cast<IInteger&>(*document->find_node(name));
        EXPECT_EQ(node.get_val(0).error(), make_error_code(errors::invalid_document)) << name;
        // The flag skips the check of the new value, yet the write still fails: there is no node
        // at the end of the links that could take it.
        EXPECT_EQ(node.set_val(1, access_flags::skip_value_check), make_error_code(errors::invalid_document))
            << name;
        // No own access mode anywhere in the cycle: the default.
        EXPECT_EQ(node.get_access_mode(), Access_t::RW) << name;
    }
    EXPECT_FALSE(log.lines().empty());
}

// A loop of state links through other nodes fails closed (link_loops_test);
// a node's links to itself do not.
TEST(cyclic_document, state_links_to_the_node_itself_do_not_block_access)
{
    // A depends on B for its availability and on itself for the other two states; B depends on
    // itself alone. With the values 1 and 2, every link points to a nonzero value, which would
    // mean available and implemented, but also locked.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="A"><pIsAvailable>B</pIsAvailable><pIsImplemented>A</pIsImplemented>
          <pIsLocked>A</pIsLocked><Value>1</Value></Integer>
        <Integer Name="B"><pIsAvailable>B</pIsAvailable><pIsLocked>B</pIsLocked><Value>2</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    auto& a = static_cast<IInteger&>(*document->find_node("A"));
    auto& b = static_cast<IInteger&>(*document->find_node("B"));
    EXPECT_EQ(a.get_val(0), 1);
    EXPECT_EQ(b.get_val(0), 2);
    EXPECT_TRUE(a.is_available());
    // A link of a node to itself does not restrict it: A's value 1 would lock
    // A for ever.
    EXPECT_FALSE(a.is_locked());
    // Written with flags 0, so the lock check is not bypassed. The success shows that the link to
    // itself is ignored on the write path too, and not just in is_locked.
    EXPECT_FALSE(a.set_val(5, 0));
    EXPECT_EQ(a.get_val(0), 5);
    EXPECT_FALSE(b.is_locked());
}

TEST(cyclic_document, diamond_of_state_links_stays_bounded)
{
    // Every node names the next one twice: a naive evaluation would take
    // 2^depth steps.
    std::string xml = "<RegisterDescription>";
    // At 60 levels even two evaluations per level make 2^60, about 1.15 * 10^18 steps. A state
    // evaluated again for each link would therefore show as a test that does not end.
    constexpr int depth = 60;
    for (int index = 0; index < depth; ++index) {
        xml += fmt::format("<Integer Name=\"N{0}\"><pIsImplemented>N{1}</pIsImplemented>"
                           "<pIsAvailable>N{1}</pIsAvailable><pIsLocked>N{1}</pIsLocked><Value>1</Value></Integer>",
                           index, index + 1);
    }
    // N60 has no state links and ends the chain; the loop creates N0 to N59, and N59 already
    // refers to it.
    xml += fmt::format("<Integer Name=\"N{}\"><Value>1</Value></Integer></RegisterDescription>", depth);
    auto document = load_test_document(xml);
    ASSERT_TRUE(document);
    log_capture quiet;
    auto& top = static_cast<IInteger&>(*document->find_node("N0"));
    EXPECT_EQ(top.get_val(0), 1);
    // pIsLocked of N0 leads to N1, whose value is 1, so N0 counts as locked. The flag lets the
    // write pass, and the test can look at the bounded evaluation alone.
    EXPECT_FALSE(top.set_val(2, access_flags::ignore_locked));
}

TEST(cyclic_document, long_pvalue_chain_stops_at_the_depth_limit)
{
    std::string xml = "<RegisterDescription>";
    // Longer than evaluation_guard::max_depth, so that reading from P0 hits the limit although the
    // chain has no cycle and ends in a value.
    constexpr int length = 200;
    for (int index = 0; index < length; ++index) {
        xml += fmt::format("<Integer Name=\"P{}\"><pValue>P{}</pValue></Integer>", index, index + 1);
    }
    xml += fmt::format("<Integer Name=\"P{}\"><Value>3</Value></Integer></RegisterDescription>", length);
    auto document = load_test_document(xml);
    ASSERT_TRUE(document);
    log_capture log;
    EXPECT_EQ(static_cast<IInteger&>(*document->find_node("P0")).get_val(0).error(),
              make_error_code(errors::invalid_document));
    // Picks a start from which max_depth - 1 nodes are left, counting P200. If max_depth were 64,
    // this would be P138, and P138 to P200 are 63 nodes. Computed from the constant, the start
    // follows a change of the limit, as long as the limit stays below the length of the chain.
    const int short_start = length - static_cast<int>(evaluation_guard::max_depth) + 2;
    EXPECT_EQ(static_cast<IInteger&>(*document->find_node(fmt::format("P{}", short_start))).get_val(0), 3);
    // The access mode of P0 is still answered with the default, although its value cannot be read.
    EXPECT_EQ(document->find_node("P0")->get_access_mode(), Access_t::RW);
}

TEST(cyclic_document, invalidator_and_selector_cycles_end_and_list_each_node_once)
{
    genicam_test::node_trace().clear();
    std::string xml = "<RegisterDescription>";
    // R0 to R59 each link to the next, and (59 + 1) % 60 leads back to R0. Each node also selects
    // itself, which adds the shortest possible cycle.
    constexpr int ring = 60;
    for (int index = 0; index < ring; ++index) {
        xml += fmt::format("<Integer Name=\"R{0}\"><pInvalidator>R{1}</pInvalidator><pSelected>R{1}</pSelected>"
                           "<pSelected>R{0}</pSelected><Value>0</Value></Integer>",
                           index, (index + 1) % ring);
    }
    // The two categories contain each other, and C1 also leads into the ring. Its event id starts
    // the second walk below from outside the ring.
    xml += R"(<Category Name="C1"><pFeature>C2</pFeature><pFeature>R0</pFeature><EventID>1</EventID></Category>
              <Category Name="C2"><pFeature>C1</pFeature></Category></RegisterDescription>)";
    auto document = load_test_document(xml);
    ASSERT_TRUE(document);
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("R0")).set_val(1, 0));
    EXPECT_EQ(genicam_test::node_trace().size(), static_cast<std::size_t>(ring));
    // The selection list leaves out the node it is asked from: 59 of 60, in spite of the link of
    // R7 to itself and the way back round the ring.
    EXPECT_EQ(document->find_node("R7")->collect_linked_nodes().size(), static_cast<std::size_t>(ring - 1));
    genicam_test::node_trace().clear();
    ASSERT_TRUE(document->deliver_event(1, {}));
    EXPECT_EQ(genicam_test::node_trace().size(), static_cast<std::size_t>(ring));
    genicam_test::node_trace().clear();
}

TEST(hostile_structure, closure_work_is_bounded)
{
    // Every node invalidates every other: each list holds the whole document.
    std::string xml = "<RegisterDescription>";
    // Each of the 40 nodes names all 40, itself included, which makes 1600 links for a list of
    // just 40 entries. The work grows with the links and not with the length of the result, so it
    // needs a bound of its own.
    constexpr int count = 40;
    for (int index = 0; index < count; ++index) {
        xml += fmt::format("<Integer Name=\"M{}\">", index);
        for (int other = 0; other < count; ++other) {
            xml += fmt::format("<pInvalidator>M{}</pInvalidator>", other);
        }
        xml += "<Value>0</Value></Integer>";
    }
    auto document = load_test_document(xml + "</RegisterDescription>");
    ASSERT_TRUE(document);
    IEval* first = document->find_node("M0")->get_eval();
    {
        // build_change_closure is not given the scope as an argument; the scope takes effect by
        // existing. The block ends this one before the tight scope starts, so the two do not
        // overlap.
        closure_scope generous;
        EXPECT_EQ(build_change_closure(first).size(), static_cast<std::size_t>(count));
        EXPECT_FALSE(generous.exhausted());
    }
    // A budget of 100 is far below the 1600 links. The walk then stops early and returns a shorter
    // list, not an error, so exhausted() must be asked to tell a cut list from a complete one.
    closure_scope tight(100);
    EXPECT_LT(build_change_closure(first).size(), static_cast<std::size_t>(count));
    EXPECT_TRUE(tight.exhausted());
}

TEST(hostile_structure, groups_nested_past_the_limit_are_skipped_with_a_reason)
{
    // Alternates Group at even levels and StructReg at odd ones, so both count towards the same
    // limit. After stands outside the nesting and shows whether loading goes on behind it.
    const auto nested = [](unsigned levels, const char* name) {
        std::string xml = "<RegisterDescription>";
        for (unsigned level = 0; level < levels; ++level) {
            xml += level % 2 == 0 ? "<Group>" : "<StructReg>";
        }
        xml += fmt::format("<Integer Name=\"{}\"><Value>1</Value></Integer>", name);
        // Tests the unsigned counter before decrementing it, so the body runs from levels - 1 down
        // to 0 and the loop ends without relying on a negative number. The closing tags thus
        // mirror the opening ones.
        for (unsigned level = levels; level-- > 0;) {
            xml += level % 2 == 0 ? "</Group>" : "</StructReg>";
        }
        return xml + "<Integer Name=\"After\"><Value>1</Value></Integer></RegisterDescription>";
    };
    log_capture log;
    // Exactly at the limit: the content is still read and nothing is logged, so the limit itself
    // is an allowed depth.
    auto allowed = load_test_document(nested(genicam_doc::max_group_depth, "Deep"));
    ASSERT_TRUE(allowed);
    EXPECT_NE(allowed->find_node("Deep"), nullptr);
    EXPECT_TRUE(log.lines().empty());

    // Far past the limit, deep enough that one call per level could exhaust the stack. One message
    // is expected for the whole content. It names a Group because the first element past 32 levels
    // is level 32 counted from 0, which is even.
    auto too_deep = load_test_document(nested(100000, "TooDeep"));
    ASSERT_TRUE(too_deep);
    EXPECT_EQ(too_deep->find_node("TooDeep"), nullptr);
    EXPECT_NE(too_deep->find_node("After"), nullptr);
    ASSERT_EQ(log.lines().size(), 1U);
    EXPECT_EQ(log.lines().front().message, "Group (''). Nested deeper than 32 groups; its content is skipped.");
}

TEST(hostile_structure, long_dependent_chain_builds_without_deep_recursion)
{
    // Each node reads the next through pValue: the change list of the last
    // one holds the whole chain.
    std::string xml = "<RegisterDescription>";
    // Much longer than the 200 links that already stop a read from the far end. The write below
    // starts at the last node, so the depth limit for evaluation does not apply, and all
    // dependents must still be reached.
    constexpr int length = 20000;
    for (int index = 0; index < length; ++index) {
        xml += fmt::format("<Integer Name=\"D{}\"><pValue>D{}</pValue></Integer>", index, index + 1);
    }
    xml += fmt::format("<IntReg Name=\"D{}\"><TestValue>1</TestValue></IntReg></RegisterDescription>", length);
    auto document = load_test_document(xml);
    ASSERT_TRUE(document);
    genicam_test::node_trace().clear();
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node(fmt::format("D{}", length))).set_val(2, 0));
    // One entry for each Integer from D0 to D19999. The written IntReg, D20000, adds none, as with
    // R in the short chain of the other test.
    EXPECT_EQ(genicam_test::node_trace().size(), static_cast<std::size_t>(length));
    genicam_test::node_trace().clear();
}

} // namespace
