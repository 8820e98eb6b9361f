// String nodes: the constant, forwarding to another string node, an
// unresolvable pValue, and strings that forward in a circle.
#include "genicam_parser/impl/string_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "support/log_capture.h"
#include "support/node_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

using namespace GenICam;
using genicam_test::load_nodes;
using genicam_test::log_capture;
using genicam_test::node;
using genicam_test::code;

// Checks that a String node either holds its own text or passes reads, writes, length queries and
// access mode on to the string node named in pValue. Documents are loaded from XML fragments, and
// the results are observed through IString, a change callback, bound memory or the captured log. A
// pValue that cannot be resolved turns the node into an empty constant, whereas a circle of
// pValues loads but fails on use.
TEST(string_node, constant_takes_any_text_and_notifies)
{
    auto document = load_nodes(R"(<String Name="S"><Value>hello</Value></String>)");
    auto& text = node<IString>(*document, "S");
    EXPECT_EQ(text.get_val(0), "hello");
    // No register limits a constant, so its maximum length is the largest 64-bit value.
    EXPECT_EQ(text.get_max_length(0), std::numeric_limits<std::int64_t>::max());
    int changes = 0;
    text.set_callback([&](INode&) { ++changes; });
    const std::string long_text(1000, 'x');
    ASSERT_FALSE(text.set_val(long_text, 0));
    EXPECT_EQ(text.get_val(0), long_text);
    EXPECT_EQ(changes, 1);
}

TEST(string_node, forwards_to_its_string_target)
{
    auto document = load_nodes(R"(<String Name="Front"><pValue>Back</pValue></String>
        <StringReg Name="Back"><Address>0</Address><Length>6</Length><pPort>Device</pPort></StringReg>)");
    std::string memory(6, '\0');
    ASSERT_FALSE(node<IPort>(*document, "Device").bind(std::as_writable_bytes(std::span(memory)), 0));
    auto& front = node<IString>(*document, "Front");
    int changes = 0;
    front.set_callback([&](INode&) { ++changes; });
    ASSERT_FALSE(front.set_val("abc", 0));
    // The text and its NUL take four bytes, and the last two were zero from the start.
    EXPECT_EQ(memory, std::string("abc\0\0\0", 6));
    EXPECT_EQ(front.get_val(0), "abc");
    EXPECT_EQ(front.get_max_length(0), 6);
    EXPECT_EQ(front.set_val("toolong", 0), code(errors::out_of_range));
    // Two set_val calls but one notification: the refused seven-character text does not count as a
    // change.
    EXPECT_EQ(changes, 1) << "notified as a dependent of its target";
}

struct unresolved_case {
    const char* name;
    const char* fragment;
    const char* message;
};

class string_unresolved : public ::testing::TestWithParam<unresolved_case> {};

TEST_P(string_unresolved, logs_once_and_holds_an_empty_constant)
{
    // Must exist before the document is loaded, because the message is logged during loading.
    log_capture log;
    auto document = load_nodes(GetParam().fragment);
    // Comparing the whole list also fails on a second message or a stray one.
    EXPECT_EQ(log.messages(), std::vector<std::string>{GetParam().message});
    auto& text = node<IString>(*document, "S");
    EXPECT_EQ(text.get_val(0), "") << "the Value beside it is not read";
    // The node stays usable after the failed lookup and takes writes like any constant.
    ASSERT_FALSE(text.set_val("x", 0));
    EXPECT_EQ(text.get_val(0), "x");
}

// One target is missing and the other has the wrong type. The Integer stands after the String that
// names it, so its message also shows that later nodes are found.
INSTANTIATE_TEST_SUITE_P(
    string_node, string_unresolved,
    ::testing::Values(unresolved_case{"unknown_name", R"(<String Name="S"><pValue>Nowhere</pValue>
                                                         <Value>v</Value></String>)",
                                      "String ('S'). Failed to parse or resolve \"pValue\" xml node: no node 'Nowhere'."},
                      unresolved_case{"not_a_string", R"(<String Name="S"><pValue>I</pValue><Value>v</Value></String>
                                                         <Integer Name="I"><Value>1</Value></Integer>)",
                                      "String ('S'). Failed to parse or resolve \"pValue\" xml node: 'I' is no String."}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(string_node, strings_forwarding_in_a_circle_fail_instead_of_recursing)
{
    auto document = load_nodes(R"(<String Name="A"><pValue>B</pValue></String>
                                  <String Name="B"><pValue>A</pValue></String>
                                  <String Name="Self"><pValue>Self</pValue></String>)");
    // A leads to B and back to A, while Self is the shortest circle. Reading, writing and asking
    // for the length must each detect it, or the call would never end.
    for (const char* name : {"A", "Self"}) {
        auto& text = node<IString>(*document, name);
        EXPECT_EQ(text.get_val(0).error(), code(errors::invalid_document)) << name;
        EXPECT_EQ(text.set_val("x", 0), code(errors::invalid_document)) << name;
        EXPECT_EQ(text.get_max_length(0).error(), code(errors::invalid_document)) << name;
    }
}

TEST(string_node, takes_the_access_mode_of_its_target)
{
    auto document = load_nodes(R"(<String Name="Front"><pValue>Back</pValue></String>
        <StringReg Name="Back"><Address>0</Address><Length>4</Length><AccessMode>RO</AccessMode>
        <pPort>Device</pPort></StringReg>)");
    auto& front = node<IString>(*document, "Front");
    // Front declares no AccessMode, so RO can only come from Back.
    EXPECT_EQ(front.get_access_mode(), Access_t::RO);
    // Device is not bound in this test, so the write is refused for its access mode before the
    // port matters.
    EXPECT_EQ(front.set_val("a", 0), code(errors::access_denied));
}

} // namespace
