// Child lookups by name: inside a lookup scope they answer exactly as the XML
// tree does, and outside one nothing indexed earlier is seen.
#include "genicam_parser/impl/child_lookup.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

using GenICam::impl::child_lookup_scope;
using GenICam::impl::find_child;
using GenICam::impl::find_children;

// One row of the table. The part of expected before the first "|" is also what a single lookup
// must give, so one string serves both find_child and find_children, and an empty one covers a
// name that is not there.
struct lookup_case {
    const char* name;
    const char* element;
    // The name looked up, which need not occur in element.
    const char* asked;
    /// Texts of every child of that name in document order, "|"-joined.
    const char* expected;
};

// Flattens what find_children yields into one string, so that a single comparison checks the
// count, the order and the texts together. Children "a", "b" and "c" give "a|b|c", and no children
// give an empty string.
std::string texts_of_children(const pugi::xml_node& element, const char* asked)
{
    std::string joined;
    for (const pugi::xml_node child : find_children(element, asked)) {
        // The bar goes in only once something has been joined, so there is none at the front. A
        // row with an empty text in its first child could not show that child here.
        joined += joined.empty() ? "" : "|";
        joined += child.child_value();
    }
    return joined;
}

class child_lookup : public ::testing::TestWithParam<lookup_case> {};

// Every row is asked outside a scope first and then twice inside one. The tree's own child() is
// the reference, so the lookup must return the same node and not merely one with the same text.
TEST_P(child_lookup, answers_as_the_tree_does_inside_and_outside_a_scope)
{
    const lookup_case& row = GetParam();
    pugi::xml_document xml;
    // Comments and processing instructions kept, so that the index must tell them apart as the tree does.
    ASSERT_TRUE(xml.load_string(row.element, pugi::parse_full | pugi::parse_embed_pcdata));
    const pugi::xml_node element = xml.document_element();
    // Without a bar find gives npos and substr takes the whole string: "a|b|c" becomes "a", "2"
    // stays "2" and an empty string stays empty.
    const std::string first = std::string(row.expected).substr(0, std::string(row.expected).find('|'));

    EXPECT_EQ(find_child(element, row.asked), element.child(row.asked)) << "outside a scope";
    EXPECT_EQ(texts_of_children(element, row.asked), row.expected) << "outside a scope";
    // The scope stays open to the end of the test body, so both passes below run in the same one.
    const child_lookup_scope scope;
    // Twice: the first lookup indexes the element, the second answers from the index.
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(find_child(element, row.asked), element.child(row.asked)) << "pass " << pass;
        // A null pugixml node has an empty child value, which is why rows for absent names can be
        // checked in the same way as the others.
        EXPECT_EQ(find_child(element, row.asked).child_value(), first) << "pass " << pass;
        EXPECT_EQ(texts_of_children(element, row.asked), row.expected) << "pass " << pass;
    }
}

// The row's name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores. The row asking for "Max" beside an instruction expects no text because the
// instruction node has none below it, while the node comparison still requires that very node to
// be found.
INSTANTIATE_TEST_SUITE_P(
    names, child_lookup,
    ::testing::Values(
        lookup_case{"present", "<I><Min>1</Min><Max>2</Max></I>", "Max", "2"},
        lookup_case{"absent", "<I><Min>1</Min><Max>2</Max></I>", "Inc", ""},
        lookup_case{"no_children", "<I/>", "Min", ""},
        lookup_case{"every_child_of_a_name_in_order", "<C><pF>a</pF><X>x</X><pF>b</pF><pF>c</pF></C>", "pF", "a|b|c"},
        // Names that agree in their first eight bytes and differ after.
        lookup_case{"long_name_differs_after_eight_bytes", "<I><pIsImplemented>A</pIsImplemented></I>", "pIsImplementedX",
                    ""},
        lookup_case{"long_name_among_look_alikes",
                    "<I><pIsAvailableX>x</pIsAvailableX><pIsAvailable>A</pIsAvailable></I>", "pIsAvailable", "A"},
        lookup_case{"exactly_eight_bytes", "<I><Endianes>x</Endianes><Endianess>L</Endianess></I>", "Endianes", "x"},
        lookup_case{"prefix_of_another_name", "<I><pValue>P</pValue><Value>V</Value></I>", "Value", "V"},
        lookup_case{"comments_and_texts_are_not_children", "<I>text<!-- Min --><Min>1</Min></I>", "Min", "1"},
        lookup_case{"instruction_beside_an_element", "<I><?Max x?><Min>1</Min></I>", "Min", "1"},
        lookup_case{"instruction_found_as_the_tree_finds_it", "<I><?Max x?><Min>1</Min></I>", "Max", ""},
        lookup_case{"case_matters", "<I><min>1</min></I>", "Min", ""}),
    [](const ::testing::TestParamInfo<lookup_case>& row) { return row.param.name; });

// The miss on "Max" inside the scope comes first on purpose: an index that outlived its scope
// would go on answering that there is no such child after one has been appended.
TEST(child_lookup_scope_test, a_tree_changed_after_its_scope_closed_is_read_afresh)
{
    pugi::xml_document xml;
    ASSERT_TRUE(xml.load_string("<I><Min>1</Min></I>"));
    pugi::xml_node element = xml.document_element();
    {
        const child_lookup_scope scope;
        EXPECT_FALSE(find_child(element, "Max"));
    }
    // The tree is changed only after the block above has closed the scope.
    element.append_child("Max").text().set("2");
    EXPECT_STREQ(find_child(element, "Max").child_value(), "2");
}

// Both documents have a "Min" child but with different texts, 1 and 7, so an answer taken from the
// wrong element would show at once.
TEST(child_lookup_scope_test, an_inner_scope_indexes_on_its_own_and_the_outer_one_goes_on_after_it)
{
    pugi::xml_document outer_xml;
    ASSERT_TRUE(outer_xml.load_string("<I><Min>1</Min></I>"));
    const pugi::xml_node outer = outer_xml.document_element();
    const child_lookup_scope outer_scope;
    EXPECT_STREQ(find_child(outer, "Min").child_value(), "1");
    {
        const child_lookup_scope inner_scope;
        // Declared after inner_scope and therefore destroyed before it. No lookup may come between
        // the two, since the inner nodes are gone by then.
        pugi::xml_document inner_xml;
        ASSERT_TRUE(inner_xml.load_string("<F><Min>7</Min></F>"));
        EXPECT_STREQ(find_child(inner_xml.document_element(), "Min").child_value(), "7");
        // The outer element is asked again while the inner scope is open, although it was first
        // looked up under the outer one.
        EXPECT_STREQ(find_child(outer, "Min").child_value(), "1");
    }
    EXPECT_STREQ(find_child(outer, "Min").child_value(), "1");
}

} // namespace
