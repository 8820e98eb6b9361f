// The common node part: construction from the element, common link
// resolution, the link finders, the constant-or-link reader and pSelected.
#include "genicam_parser/impl/node_base_data.h"

#include "genicam_parser/impl/link_resolution.h"
#include "support/log_capture.h"
#include "support/test_node_kinds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace GenICam;
using namespace GenICam::impl;
using genicam_test::load_test_document;
using genicam_test::log_capture;

// Reaches the shared implementation behind a node's IEval. Neither step is checked: find_node
// returns null for an unknown name and the cast does not verify the type, so name must be a node
// of the loaded document.
node_base_data& data_of(IGenICamDoc& document, std::string_view name)
{
    return static_cast<node_base_data&>(*document.find_node(name)->get_eval());
}

std::string wrap(std::string_view nodes)
{
    return "<RegisterDescription>" + std::string(nodes) + "</RegisterDescription>";
}

// Plain has no optional elements and pins the defaults, Rich sets them, and Odd holds near misses
// for NameSpace and MergePriority that must fall back to the default. The fourth Integer has no
// Name at all and must not make the load fail.
TEST(node_base_construction, reads_attribute_bits_and_defaults)
{
    auto document = load_test_document(wrap(R"(
        <Integer Name="Plain"><Value>0</Value></Integer>
        <Integer Name="Rich" NameSpace="Standard" MergePriority="+1" ExposeStatic="Yes">
          <ToolTip>tip</ToolTip><Description>desc</Description><DisplayName>Rich one</DisplayName>
          <DocuURL>http://x</DocuURL><Visibility>Guru</Visibility><EventID>1A</EventID>
          <IsDeprecated>Yes</IsDeprecated><Streamable>Yes</Streamable><Value>0</Value>
        </Integer>
        <Integer Name="Odd" NameSpace="standard" MergePriority="1" ExposeStatic="No"><Value>0</Value></Integer>
        <Integer><Value>0</Value></Integer>)"));
    ASSERT_TRUE(document);
    INode& plain = *document->find_node("Plain");
    EXPECT_EQ(plain.get_namespace(), NameSpace_t::Custom);
    EXPECT_EQ(plain.get_merge_priority(), MergePriority_t::Normal);
    // An empty optional means the attribute is absent, which stays distinct from an explicit No:
    // Odd gets false below.
    EXPECT_EQ(plain.get_expose_static(), std::nullopt);
    EXPECT_EQ(plain.get_visibility(), Visibility_t::Beginner);
    EXPECT_EQ(plain.get_access_mode(), Access_t::RW);
    EXPECT_FALSE(plain.is_deprecated());
    EXPECT_FALSE(plain.is_streamable());
    EXPECT_EQ(plain.get_event_id(), std::nullopt);
    EXPECT_EQ(plain.get_display_name(), "");
    EXPECT_TRUE(plain.get_extensions().empty());

    INode& rich = *document->find_node("Rich");
    EXPECT_EQ(rich.get_namespace(), NameSpace_t::Standard);
    EXPECT_EQ(rich.get_merge_priority(), MergePriority_t::High);
    EXPECT_EQ(rich.get_expose_static(), true);
    EXPECT_EQ(rich.get_visibility(), Visibility_t::Guru);
    EXPECT_TRUE(rich.is_deprecated());
    EXPECT_TRUE(rich.is_streamable());
    // EventID text is read as hexadecimal without a prefix, so 1A gives 26.
    EXPECT_EQ(rich.get_event_id(), 0x1AU);
    EXPECT_EQ(rich.get_tooltip(), "tip");
    EXPECT_EQ(rich.get_description(), "desc");
    EXPECT_EQ(rich.get_display_name(), "Rich one");
    EXPECT_EQ(rich.get_docu_url(), "http://x");

    INode& odd = *document->find_node("Odd");
    // Attribute values match by exact text: lower-case standard is not Standard, and 1 without its
    // plus sign is not +1, so both keep the default.
    EXPECT_EQ(odd.get_namespace(), NameSpace_t::Custom);
    EXPECT_EQ(odd.get_merge_priority(), MergePriority_t::Normal);
    EXPECT_EQ(odd.get_expose_static(), false);

    // The unnamed node is still part of the document and is visited, but a lookup by an empty name
    // must not return it.
    bool unnamed_seen = false;
    document->for_each_node([&](INode* node) { unnamed_seen |= node->get_name().empty(); });
    EXPECT_TRUE(unnamed_seen);
    EXPECT_EQ(document->find_node(""), nullptr);
}

// Matching is case-sensitive here too, so ro and yes are not recognised. A bad element costs one
// message and leaves its default in place, while the load itself still succeeds.
TEST(node_base_construction, logs_unparsable_attribute_elements_and_keeps_defaults)
{
    log_capture log;
    auto document = load_test_document(wrap(R"(
        <Integer Name="N"><ImposedAccessMode>ro</ImposedAccessMode><Streamable>yes</Streamable>
          <Visibility>Novice</Visibility><Value>0</Value></Integer>)"));
    ASSERT_TRUE(document);
    INode& node = *document->find_node("N");
    EXPECT_EQ(node.get_access_mode(), Access_t::RW);
    EXPECT_FALSE(node.is_streamable());
    EXPECT_EQ(node.get_visibility(), Visibility_t::Beginner);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Integer ('N'). Failed to parse 'ImposedAccessMode' node contents: 'ro'.",
                                  "Integer ('N'). Failed to parse 'Streamable' xml node contents 'yes'.",
                                  "Integer ('N'). Failed to parse 'Visibility' xml node contents 'Novice'.",
                              }));
}

// The XML comment between the children is skipped, so the count is three and not four, while the
// element without content is kept with an empty text.
TEST(node_base_construction, keeps_extension_children_in_document_order)
{
    auto document = load_test_document(
        wrap(R"(<Integer Name="N"><Extension><First>1</First><!-- c --><Second>two</Second><Empty/></Extension>
               <Value>0</Value></Integer>)"));
    ASSERT_TRUE(document);
    const auto extensions = document->find_node("N")->get_extensions();
    ASSERT_EQ(extensions.size(), 3U);
    EXPECT_EQ(extensions[0].name, "First");
    EXPECT_EQ(extensions[0].text, "1");
    EXPECT_EQ(extensions[1].name, "Second");
    EXPECT_EQ(extensions[1].text, "two");
    EXPECT_EQ(extensions[2].name, "Empty");
    EXPECT_EQ(extensions[2].text, "");
}

// Once ImposedAccessMode is set, AccessMode cannot override it. Imposed keeps RO and logs the
// refused change to RW; Same names RO twice, which is no conflict and logs nothing. Own takes its
// AccessMode, and Default falls back to RW.
TEST(node_base_access_mode, imposed_mode_wins_over_own_access_mode)
{
    log_capture log;
    auto document = load_test_document(wrap(R"(
        <IntReg Name="Imposed"><ImposedAccessMode>RO</ImposedAccessMode><AccessMode>RW</AccessMode></IntReg>
        <IntReg Name="Same"><ImposedAccessMode>RO</ImposedAccessMode><AccessMode>RO</AccessMode></IntReg>
        <IntReg Name="Own"><AccessMode>WO</AccessMode></IntReg>
        <IntReg Name="Default"></IntReg>)"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->find_node("Imposed")->get_access_mode(), Access_t::RO);
    EXPECT_EQ(document->find_node("Same")->get_access_mode(), Access_t::RO);
    EXPECT_EQ(document->find_node("Own")->get_access_mode(), Access_t::WO);
    EXPECT_EQ(document->find_node("Default")->get_access_mode(), Access_t::RW);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "IntReg ('Imposed'). Tried to change access mode from ImposedAccessMode of 'RO' to 'RW'."}));
}

// Feature stands before its targets in the document, so resolving its links has to wait until
// those nodes exist. Boolean, Integer and Float targets are all accepted as state nodes.
TEST(node_base_resolution, resolves_state_links_forward_and_registers_dependents)
{
    auto document = load_test_document(wrap(R"(
        <Integer Name="Feature"><pIsImplemented>Impl</pIsImplemented><pIsAvailable>Avail</pIsAvailable>
          <pIsLocked>Lock</pIsLocked><pBlockPolling>Block</pBlockPolling><Value>0</Value></Integer>
        <Boolean Name="Impl"><Value>true</Value></Boolean>
        <Integer Name="Avail"><Value>1</Value></Integer>
        <Float Name="Lock"><Value>0</Value></Float>
        <Boolean Name="Block"><Value>true</Value></Boolean>)"));
    ASSERT_TRUE(document);
    node_base_data& feature = data_of(*document, "Feature");
    EXPECT_EQ(feature.is_implemented_link(), document->find_node("Impl"));
    EXPECT_EQ(feature.is_available_link(), document->find_node("Avail"));
    EXPECT_EQ(feature.is_locked_link(), document->find_node("Lock"));
    EXPECT_EQ(feature.block_polling_link(), document->find_node("Block"));
    EXPECT_EQ(document->find_node("Feature")->get_is_locked_node(), document->find_node("Lock"));
    // The link also has to be recorded in the other direction, on the target, and exactly once.
    for (const char* state : {"Impl", "Avail", "Lock"}) {
        const auto dependents = document->find_node(state)->get_eval()->get_dependents();
        ASSERT_EQ(dependents.size(), 1U) << state;
        EXPECT_EQ(dependents[0], &feature) << state;
    }
    // pBlockPolling makes a dependent only for polled nodes.
    EXPECT_TRUE(document->find_node("Block")->get_eval()->get_dependents().empty());
    // Block holds true, so the link is enough to report Feature as blocked although Feature has no
    // PollingTime.
    EXPECT_TRUE(document->find_node("Feature")->is_polling_blocked());
}

// An unresolved link does not fail the load; it is logged and stays null. Cmd exists but is a
// Command, which does not count as Boolean compatible, so pIsLocked gets a different message from
// a missing target.
TEST(node_base_resolution, logs_missing_and_incompatible_links_and_leaves_them_null)
{
    log_capture log;
    auto document = load_test_document(wrap(R"(
        <Integer Name="Feature"><pIsImplemented>Nowhere</pIsImplemented><pIsLocked>Cmd</pIsLocked>
          <pInvalidator>Gone</pInvalidator><pBlockPolling>Absent</pBlockPolling><pAlias>Missing</pAlias>
          <Value>0</Value></Integer>
        <Command Name="Cmd"/>)"));
    ASSERT_TRUE(document);
    node_base_data& feature = data_of(*document, "Feature");
    EXPECT_EQ(feature.is_implemented_link(), nullptr);
    EXPECT_EQ(feature.is_locked_link(), nullptr);
    // With the refused link left null, the node must report itself as not locked.
    EXPECT_FALSE(document->find_node("Feature")->is_locked());
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "Integer ('Feature'). Xml-node 'pIsImplemented', failed to find link target 'Nowhere'.",
                  "Integer ('Feature'). Xml-node 'pIsLocked', INode 'Cmd' is not Boolean compatible.",
                  "Integer ('Feature'). Failed to resolve xml_node 'pInvalidator' contents 'Gone' due no node with "
                  "that name.",
                  "Integer ('Feature'). Failed to resolve 'pBlockPolling' xml node contents 'Absent'.",
              }));
    // pAlias is absent from the load messages because it is resolved on request; clearing the log
    // isolates the message that get_alias then produces.
    log.clear();
    EXPECT_EQ(document->find_node("Feature")->get_alias(), nullptr);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Integer ('Feature'). Failed to resolve 'pAlias' xml node contents 'Missing'."}));
}

// Both getters find the target by its name in the document. Cast is a Float, so a cast alias may
// be of another node kind than its owner, and a node without pAlias gives null.
TEST(node_base_resolution, aliases_are_looked_up_at_each_request)
{
    auto document = load_test_document(wrap(R"(
        <Integer Name="Feature"><pAlias>Other</pAlias><pCastAlias>Cast</pCastAlias><Value>0</Value></Integer>
        <Integer Name="Other"><Value>0</Value></Integer>
        <Float Name="Cast"><Value>0</Value></Float>)"));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->find_node("Feature")->get_alias(), document->find_node("Other"));
    EXPECT_EQ(document->find_node("Feature")->get_cast_alias(), document->find_node("Cast"));
    EXPECT_EQ(document->find_node("Other")->get_alias(), nullptr);
}

// The fields expect_link and expected_value count only when expect_result is true. expected_log is
// the one message allowed, and an empty string demands silence.
struct constant_or_link_case {
    const char* name;
    const char* children;
    bool expect_result;
    bool expect_link;
    math_parser::tValue expected_value;
    const char* expected_log;
};

class constant_or_link : public ::testing::TestWithParam<constant_or_link_case> {};

TEST_P(constant_or_link, gives_link_constant_or_nothing)
{
    const auto& row = GetParam();
    auto document = load_test_document(
        wrap(std::string(R"(<Integer Name="Target"><Value>5</Value></Integer><Integer Name="N">)") + row.children +
             "<Value>0</Value></Integer>"));
    ASSERT_TRUE(document);
    const pugi::xml_node element = data_of(*document, "N").element();
    // The node was loaded with the same children and may already have logged about them; starting
    // the capture here limits it to the direct call below.
    log_capture log;
    const auto result = resolve_link_or_value(*document, element, "Min", "pMin");
    ASSERT_EQ(result.has_value(), row.expect_result);
    if (result) {
        // The first member is the linked node, or null for a constant, and the second is the
        // constant. With a link the second stays integer 0, as the table expects.
        EXPECT_EQ(result->first, row.expect_link ? document->find_node("Target") : nullptr);
        EXPECT_EQ(result->second, row.expected_value);
    }
    if (*row.expected_log == '\0') {
        EXPECT_TRUE(log.lines().empty());
    } else {
        ASSERT_EQ(log.lines().size(), 1U);
        EXPECT_EQ(log.lines().front().message, row.expected_log);
    }
}

// A link beats a constant: with Min 3 and pMin Target the 3 is ignored and the clash is logged.
// 12abc gives integer 12, the trailing text being dropped silently, whereas abc has no leading
// number and gives no result plus a message. 2.5 becomes a double, and 0x10 the integer 16. With
// neither element present the result is empty without a message, so absence is not an error.
const constant_or_link_case constant_or_link_cases[] = {
    {"link", "<pMin>Target</pMin>", true, true, math_parser::tValue::from_integer(0), ""},
    {"link_and_constant_uses_link", "<Min>3</Min><pMin>Target</pMin>", true, true,
     math_parser::tValue::from_integer(0), "Integer ('N'). XML element contains link and constant value nodes."},
    {"unknown_link", "<pMin>Nobody</pMin>", false, false, {}, "Integer ('N'). Failed to resolve link to 'Nobody'."},
    {"neither", "", false, false, {}, ""},
    {"integer_with_trailing_text", "<Min>12abc</Min>", true, false, math_parser::tValue::from_integer(12), ""},
    {"floating", "<Min>2.5</Min>", true, false, math_parser::tValue::from_double(2.5), ""},
    {"hexadecimal", "<Min>0x10</Min>", true, false, math_parser::tValue::from_integer(16), ""},
    {"no_number", "<Min>abc</Min>", false, false, {}, "Integer ('N'). Failed to parse 'abc' as tValue."},
};

// The row name becomes part of the test name, so names must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(table, constant_or_link, ::testing::ValuesIn(constant_or_link_cases),
                         [](const auto& row_info) { return std::string(row_info.param.name); });

// Gain is selected twice. Both directions keep the duplicate: Selector lists gain, gain, offset,
// and gain lists selector twice. The invalidation list drops it, so Gain appears there once. Ghost
// is logged and skipped, and Offset after it is still resolved.
TEST(node_base_resolution, selected_nodes_keep_duplicates_but_invalidate_once)
{
    log_capture log;
    auto document = load_test_document(wrap(R"(
        <Integer Name="Selector"><pSelected>Gain</pSelected><pSelected>Gain</pSelected>
          <pSelected>Ghost</pSelected><pSelected>Offset</pSelected><Value>0</Value></Integer>
        <Integer Name="Gain"><Value>0</Value></Integer>
        <Integer Name="Offset"><Value>0</Value></Integer>)"));
    ASSERT_TRUE(document);
    INode* selector = document->find_node("Selector");
    INode* gain = document->find_node("Gain");
    INode* offset = document->find_node("Offset");
    const auto selected = selector->get_eval()->get_selected_nodes();
    EXPECT_EQ(std::vector<INode*>(selected.begin(), selected.end()), (std::vector<INode*>{gain, gain, offset}));
    const auto selecting = gain->get_selecting_nodes();
    EXPECT_EQ(std::vector<INode*>(selecting.begin(), selecting.end()), (std::vector<INode*>{selector, selector}));
    const auto invalidated = selector->get_eval()->get_invalidated_nodes();
    EXPECT_EQ(std::vector<IEval*>(invalidated.begin(), invalidated.end()),
              (std::vector<IEval*>{gain->get_eval(), offset->get_eval()}));
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "Integer ('Selector'). Failed to resolve 'pSelected' xml node contents 'Ghost'."}));
}

// Setting a callback replaces the previous one, so the first lambda must not run. The second
// clears the callback from inside its own call, so the call under way must survive losing its
// stored function, and set_val(2) then finds nothing to call. That leaves one entry.
TEST(node_base_callbacks, replacing_and_removing_the_change_callback)
{
    auto document = load_test_document(wrap(R"(<Integer Name="N"><Value>0</Value></Integer>)"));
    ASSERT_TRUE(document);
    auto& node = static_cast<IInteger&>(*document->find_node("N"));
    std::vector<std::string> calls;
    node.set_callback([&](INode& changed) { calls.push_back("first:" + std::string(changed.get_name())); });
    node.set_callback([&](INode& changed) {
        calls.push_back("second:" + std::string(changed.get_name()));
        // A callback may replace itself while it runs.
        changed.set_callback({});
    });
    // The values 1 and 2 differ from the initial 0 and from one another, so the missing second
    // call cannot be put down to an unchanged value.
    ASSERT_FALSE(node.set_val(1, 0));
    ASSERT_FALSE(node.set_val(2, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"second:N"}));
}

} // namespace
