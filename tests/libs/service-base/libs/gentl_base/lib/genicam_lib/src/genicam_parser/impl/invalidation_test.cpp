// Change lists and affected lists: which nodes a change or an event
// invalidates and notifies, in which order, and that every cache is dropped
// before the first notification.
#include "genicam_parser/access_flags.h"
#include "genicam_parser/genicam_error_category.h"
#include "support/test_node_kinds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;
using genicam_test::node_trace;
using genicam_test::register_integer;

using names = std::vector<std::string>;

// Every node reports its notifications into the shared trace.
void trace_notifications(IGenICamDoc& document)
{
    // Callbacks write "notify:" entries into the same trace that receives the "invalidate:"
    // entries, so one list shows the order of both. Install them after loading and before the
    // change under test.
    document.for_each_node([](INode* node) {
        node->set_callback([](INode& changed) { node_trace().push_back("notify:" + std::string(changed.get_name())); });
    });
}

// Keeps the order of the list, so a comparison checks the sequence of the nodes as well as which
// ones are in it.
names names_of(const std::vector<INode*>& nodes)
{
    names result;
    for (const INode* node : nodes) {
        result.emplace_back(node->get_name());
    }
    return result;
}

// R is a register, I reads it through pValue, F names I as its invalidator.
constexpr const char* register_chain_xml = R"(<RegisterDescription>
    <IntReg Name="R"><TestValue>1</TestValue><PollingTime>100</PollingTime><EventID>AB</EventID></IntReg>
    <Integer Name="I"><pValue>R</pValue></Integer>
    <Float Name="F"><pInvalidator>I</pInvalidator><Value>0</Value></Float>
    </RegisterDescription>)";

// The trace is shared by the whole test program, so it is emptied on both sides of each test;
// leftovers would break the exact comparisons.
class invalidation : public ::testing::Test {
protected:
    void SetUp() override { node_trace().clear(); }
    void TearDown() override { node_trace().clear(); }
};

TEST_F(invalidation, register_write_invalidates_then_notifies_its_change_list)
{
    auto document = load_test_document(register_chain_xml);
    ASSERT_TRUE(document);
    trace_notifications(*document);
    auto& reg = static_cast<IInteger&>(*document->find_node("R"));
    ASSERT_FALSE(reg.set_val(5, 0));
    // The register keeps the cache it has just written.
    EXPECT_EQ(node_trace(), (names{"invalidate:I", "invalidate:F", "notify:R", "notify:I", "notify:F"}));
    // The node's own name is missing here, although the write notifies it: the linked nodes are
    // only those reached from it.
    EXPECT_EQ(names_of(document->find_node("R")->collect_linked_nodes()), (names{"I", "F"}));
}

TEST_F(invalidation, observers_read_fresh_values_from_their_callbacks)
{
    auto document = load_test_document(register_chain_xml);
    ASSERT_TRUE(document);
    auto& reader = static_cast<IInteger&>(*document->find_node("I"));
    // This first read fills the cache with 1. Without it the check for a stale value further down
    // would show nothing.
    ASSERT_EQ(reader.get_val(0), 1);
    std::vector<std::int64_t> seen;
    // Whichever node is notified, its callback reads I. A failed read is recorded as -1, so it
    // shows up in the comparison.
    document->for_each_node([&](INode* node) {
        node->set_callback([&](INode&) { seen.push_back(reader.get_val(0).value_or(-1)); });
    });
    genicam_test::node_as<register_integer>(*document, "R").set_device_value(9);
    ASSERT_EQ(reader.get_val(0), 1) << "still cached";

    EXPECT_EQ(document->poll(100), 100U);
    EXPECT_EQ(seen, (std::vector<std::int64_t>{9, 9, 9}));

    seen.clear();
    genicam_test::node_as<register_integer>(*document, "R").set_device_value(4);
    // The event takes the same path as the poll: the caches go first, then three notifications
    // each read the new 4. The ID text "AB" is hexadecimal and matches 0xAB.
    ASSERT_TRUE(document->deliver_event(0xAB, {}));
    EXPECT_EQ(seen, (std::vector<std::int64_t>{4, 4, 4}));
}

TEST_F(invalidation, event_invalidates_the_whole_affected_list_before_notifying)
{
    auto document = load_test_document(register_chain_xml);
    ASSERT_TRUE(document);
    trace_notifications(*document);
    ASSERT_TRUE(document->deliver_event(0xAB, {}));
    // In contrast to a write, an event also invalidates R itself, since the register has no
    // freshly written value to keep.
    EXPECT_EQ(node_trace(), (names{"invalidate:R", "invalidate:I", "invalidate:F", "notify:R", "notify:I",
                                   "notify:F"}));
    // No node has this event ID; the return value tells the caller that the event found no
    // receiver.
    EXPECT_FALSE(document->deliver_event(0xAC, {}));
}

TEST_F(invalidation, category_event_reaches_its_features_and_their_readers)
{
    // Cat and Sub list each other as features, so the walk has to stop at nodes it has already
    // reached. Unrelated is there to show that a node without a link stays out of the list.
    auto document = load_test_document(R"(<RegisterDescription>
        <Category Name="Cat"><EventID>10</EventID><pFeature>A</pFeature><pFeature>Sub</pFeature></Category>
        <Category Name="Sub"><pFeature>B</pFeature><pFeature>Cat</pFeature></Category>
        <IntReg Name="A"><TestValue>1</TestValue></IntReg>
        <IntReg Name="B"><TestValue>2</TestValue></IntReg>
        <Integer Name="ReadsA"><pValue>A</pValue></Integer>
        <Integer Name="Unrelated"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    trace_notifications(*document);
    ASSERT_TRUE(document->deliver_event(0x10, {}));
    // The order is depth first: A is followed by its reader ReadsA before the walk moves on to Sub
    // and B. The categories appear only among the notifications.
    EXPECT_EQ(node_trace(), (names{"invalidate:A", "invalidate:ReadsA", "invalidate:B", "notify:Cat", "notify:A",
                                   "notify:ReadsA", "notify:Sub", "notify:B"}));
}

TEST_F(invalidation, self_and_mutual_invalidators_are_listed_once)
{
    // Self names itself as invalidator, while A and B name each other. Each loop has to end
    // without listing a node twice.
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Self"><pInvalidator>Self</pInvalidator><Value>0</Value></Integer>
        <Integer Name="A"><pInvalidator>B</pInvalidator><Value>0</Value></Integer>
        <Integer Name="B"><pInvalidator>A</pInvalidator><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    trace_notifications(*document);
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("Self")).set_val(1, 0));
    EXPECT_EQ(node_trace(), (names{"invalidate:Self", "notify:Self"}));
    // The list holds the node itself once: neither left out nor added again through its own link.
    EXPECT_EQ(document->find_node("Self")->get_eval()->get_invalidated_nodes().size(), 1U);

    node_trace().clear();
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("A")).set_val(1, 0));
    EXPECT_EQ(node_trace(), (names{"invalidate:A", "invalidate:B", "notify:A", "notify:B"}));
    node_trace().clear();
    // Starting from B gives the same two nodes in the other order, because the changed node comes
    // first.
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("B")).set_val(1, 0));
    EXPECT_EQ(node_trace(), (names{"invalidate:B", "invalidate:A", "notify:B", "notify:A"}));
    // The loop leads from A over B back to A, but the start is not reported as linked to itself.
    EXPECT_EQ(names_of(document->find_node("A")->collect_linked_nodes()), (names{"B"}));
}

TEST_F(invalidation, selector_change_invalidates_the_selected_features_and_their_readers)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Integer Name="Selector"><pSelected>Gain</pSelected><Value>0</Value></Integer>
        <IntReg Name="Gain"><TestValue>3</TestValue></IntReg>
        <Integer Name="GainView"><pValue>Gain</pValue></Integer>
        <Integer Name="Lonely"><Value>0</Value></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    trace_notifications(*document);
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("Selector")).set_val(1, 0));
    // Gain is reached through pSelected and GainView because it reads Gain. Selector is an Integer
    // with its own value and is invalidated too, unlike the written register in the first test.
    EXPECT_EQ(node_trace(), (names{"invalidate:Selector", "invalidate:Gain", "invalidate:GainView",
                                   "notify:Selector", "notify:Gain", "notify:GainView"}));
    EXPECT_EQ(names_of(document->find_node("Selector")->collect_linked_nodes()), (names{"Gain", "GainView"}));
    // Nothing reads, selects or names Lonely, so its list is empty.
    EXPECT_TRUE(document->find_node("Lonely")->collect_linked_nodes().empty());
}

// Lists far longer than a handful of nodes keep the order of first reach and
// hold each node once, for a change (a selector) and an event (a category).
TEST_F(invalidation, long_lists_keep_the_order_of_first_reach)
{
    constexpr int count = 40;
    // The Integer element is left open on purpose. The loop appends its pSelected children, and
    // the closing tag is added when the parts are joined.
    std::string xml = R"(<RegisterDescription><Integer Name="Selector"><Value>0</Value>)";
    std::string category = R"(<Category Name="Cat"><EventID>7</EventID>)";
    std::string nodes;
    // The selector's list starts with the selector itself. The list for the event has no such
    // first entry, because a category leaves no "invalidate:" entry in the trace.
    names selector_order{"invalidate:Selector"};
    names event_order;
    for (int k = 0; k < count; ++k) {
        xml += "<pSelected>G" + std::to_string(k) + "</pSelected>";
        // Every feature twice: the second mention adds nothing.
        category += "<pFeature>G" + std::to_string(k) + "</pFeature><pFeature>G" + std::to_string(k) + "</pFeature>";
        // Each register G gets a reader V, so the expected order alternates: G0, V0, G1, V1 and so
        // on up to G39, V39.
        nodes += "<IntReg Name=\"G" + std::to_string(k) + "\"><TestValue>1</TestValue></IntReg>";
        nodes += "<Integer Name=\"V" + std::to_string(k) + "\"><pValue>G" + std::to_string(k) + "</pValue></Integer>";
        selector_order.push_back("invalidate:G" + std::to_string(k));
        selector_order.push_back("invalidate:V" + std::to_string(k));
        event_order.push_back("invalidate:G" + std::to_string(k));
        event_order.push_back("invalidate:V" + std::to_string(k));
    }
    auto document = load_test_document(xml + "</Integer>" + category + "</Category>" + nodes + "</RegisterDescription>");
    ASSERT_TRUE(document);
    // No callbacks are installed in this test, so the trace holds "invalidate:" entries only.
    ASSERT_FALSE(static_cast<IInteger&>(*document->find_node("Selector")).set_val(1, 0));
    EXPECT_EQ(node_trace(), selector_order);
    node_trace().clear();
    ASSERT_TRUE(document->deliver_event(7, {}));
    EXPECT_EQ(node_trace(), event_order);
}

TEST_F(invalidation, state_link_readers_are_notified_when_the_state_changes)
{
    auto document = load_test_document(R"(<RegisterDescription>
        <Boolean Name="Acquiring"><Value>false</Value></Boolean>
        <Integer Name="Width"><pIsLocked>Acquiring</pIsLocked><Value>640</Value></Integer>
        <Integer Name="WidthView"><pValue>Width</pValue></Integer>
        </RegisterDescription>)");
    ASSERT_TRUE(document);
    trace_notifications(*document);
    // The value of Width does not change, but whether it can be written does. It is therefore
    // invalidated like a node whose value depends on Acquiring, and its reader WidthView follows.
    ASSERT_FALSE(static_cast<IBoolean&>(*document->find_node("Acquiring")).set_val(true, 0));
    EXPECT_EQ(node_trace(), (names{"invalidate:Acquiring", "invalidate:Width", "invalidate:WidthView",
                                   "notify:Acquiring", "notify:Width", "notify:WidthView"}));
    auto& width = static_cast<IInteger&>(*document->find_node("Width"));
    EXPECT_EQ(width.set_val(320, 0), make_error_code(errors::node_locked));
    // WidthView has no lock of its own. Its write is passed on to Width, and the lock there turns
    // it down with the same error.
    EXPECT_EQ(static_cast<IInteger&>(*document->find_node("WidthView")).set_val(320, 0),
              make_error_code(errors::node_locked));
    // With this flag the same write succeeds although Acquiring is still true.
    EXPECT_FALSE(width.set_val(320, access_flags::ignore_locked));
}

} // namespace
