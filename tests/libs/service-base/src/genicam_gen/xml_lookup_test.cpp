// Finding elements, nodes and categories in a description by name and kind.
#include "genicam_gen/xml_lookup.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

using namespace genicam_gen;
using genicam_gen::test::load;

// The layout sets up the cases below: Width sits two Groups deep and is listed by both Root and
// Control, Gain names a Float inside a Group and a later IntReg, and Hidden and Packed are names
// that occur only inside node elements. Moving an element can change which match comes first.
constexpr const char* description = R"(<?xml version="1.0"?>
<RegisterDescription ModelName="M" VendorName="V">
  <Category Name="Root"><pFeature>Control</pFeature><pFeature>Width</pFeature></Category>
  <Group Comment="outer">
    <Category Name="Control"><pFeature>Gain</pFeature><pFeature>Width</pFeature></Category>
    <Group Comment="inner">
      <Integer Name="Width"><Value>640</Value></Integer>
      <Integer Name="Indexed"><pIndex>Sel</pIndex></Integer>
    </Group>
    <Group Comment="empty"/>
    <Float Name="Gain"><Value>1.5</Value></Float>
  </Group>
  <IntReg Name="Gain"><Address>0x10</Address></IntReg>
  <Enumeration Name="Mode"><EnumEntry Name="Hidden"><Value>1</Value></EnumEntry></Enumeration>
  <StructReg Comment="s"><StructEntry Name="Packed"/></StructReg>
  <Port Name="Device"/>
</RegisterDescription>)";

// Loads a fresh document for each test. The handles returned by the lookups point into document_,
// so they are valid only as long as the fixture lives.
class lookup : public ::testing::Test {
protected:
    void SetUp() override { load(document_, description); }
    pugi::xml_document document_;
};

// The order is that of the text, depth first: the content of a Group comes before whatever follows
// that Group.
TEST_F(lookup, finds_elements_through_nested_groups_in_document_order)
{
    const auto width = find_element_by_name(document_, "Width");
    ASSERT_TRUE(width);
    EXPECT_STREQ(width.name(), "Integer");

    // Two elements named Gain: the one inside the earlier Group wins.
    EXPECT_STREQ(find_element_by_name(document_, "Gain").name(), "Float");
    // Device comes after the Groups, the Enumeration and the StructReg, so the search has to leave
    // or pass all of them and carry on.
    EXPECT_STREQ(find_element_by_name(document_, "Device").name(), "Port");
}

// Only Group elements are opened. The children of an Enumeration or a StructReg are parts of that
// node and not nodes to be found.
TEST_F(lookup, never_enters_node_elements_and_never_matches_case_variants)
{
    EXPECT_FALSE(find_element_by_name(document_, "Hidden"));
    EXPECT_FALSE(find_element_by_name(document_, "Packed"));
    EXPECT_FALSE(find_element_by_name(document_, "width"));
    // A mere prefix must not match, so names have to be compared over their full length.
    EXPECT_FALSE(find_element_by_name(document_, "Widt"));
    // A null handle gives a null result, so the outcome of a failed search can be passed straight
    // on.
    EXPECT_FALSE(find_element_by_name(pugi::xml_node{}, "Width"));
}

// Given a document, the lookup first steps into its root element; given an element, it starts
// directly with that element's children.
TEST_F(lookup, searches_below_a_given_element_without_the_root_step)
{
    const auto root = document_.child("RegisterDescription");
    EXPECT_STREQ(find_element_by_name(root, "Width").name(), "Integer");
    const auto outer = root.child("Group");
    EXPECT_STREQ(find_element_by_name(outer, "Gain").name(), "Float");
    // Device is a sibling of this Group, not a descendant, so the search must stop at its starting
    // element when it comes back up.
    EXPECT_FALSE(find_element_by_name(outer, "Device"));
}

TEST(lookup_in_built_documents, a_declaration_before_the_root_does_not_hide_it)
{
    // Documents built in memory carry their XML declaration as a node.
    pugi::xml_document document;
    // This makes the declaration the first child of the document, so taking the first child as the
    // root would search the wrong node.
    document.append_child(pugi::node_declaration).append_attribute("version").set_value("1.0");
    auto root = document.append_child("RegisterDescription");
    root.append_child("Integer").append_attribute("Name").set_value("Width");
    // Comparing handles checks that it is this very element, not just one with the same name.
    EXPECT_EQ(find_element_by_name(document, "Width"), root.first_child());
}

// Finding an element and reading it are separate steps, and the second can fail where the first
// succeeds.
TEST_F(lookup, reads_nodes_by_name_and_kind)
{
    const auto width = read_node_by_name(document_, "Width");
    ASSERT_TRUE(width);
    ASSERT_EQ(kind_of(*width), node_kind::Integer);
    EXPECT_EQ(std::get<Integer>(*width).Value.Value, 640);

    // Indexed exists but has a pIndex, which the Integer record cannot hold, so the result is as
    // empty as for a missing name.
    EXPECT_FALSE(read_node_by_name(document_, "Indexed"));
    EXPECT_FALSE(read_node_by_name(document_, "Missing"));

    EXPECT_EQ(find_node_kind(document_, "Gain"), node_kind::Float);
    // The kind comes from the element alone, so it is known even for a node that cannot be read.
    EXPECT_EQ(find_node_kind(document_, "Indexed"), node_kind::Integer);
    EXPECT_FALSE(find_node_kind(document_, "Missing"));
}

// The extra kind tells the two Gain elements apart, where a search by name alone stops at the
// Float.
TEST_F(lookup, finds_by_kind_and_name)
{
    const auto root = document_.child("RegisterDescription");
    EXPECT_STREQ(find_element_by_kind_and_name(root, "IntReg", "Gain").child_value("Address"), "0x10");
    EXPECT_STREQ(find_element_by_kind_and_name(root, "Float", "Gain").child_value("Value"), "1.5");
    EXPECT_FALSE(find_element_by_kind_and_name(root, "Integer", "Gain"));

    // The result pairs the record with the element it was read from, so a caller can go on working
    // with the XML.
    const auto gain = find_and_read_node<IntReg>(root, "Gain");
    ASSERT_TRUE(gain);
    EXPECT_EQ(gain->first.Address, (std::vector<std::int64_t>{0x10}));
    EXPECT_EQ(gain->second, find_element_by_kind_and_name(root, "IntReg", "Gain"));

    const auto mode = find_and_read_node<Enumeration>(root, "Mode");
    ASSERT_TRUE(mode);
    ASSERT_EQ(mode->first.EnumEntries.size(), 1u);
    // The entry that a lookup by name never finds is reached through the record of its
    // Enumeration.
    EXPECT_EQ(mode->first.EnumEntries[0].Name, "Hidden");

    // The element matches in kind and name, yet the result is empty because its record cannot be
    // read.
    EXPECT_FALSE(find_and_read_node<Integer>(root, "Indexed"));
    EXPECT_FALSE(find_and_read_node<Category>(root, "Width"));
}

// Root and Control both list Width, and Root wins by coming first. Gain is listed only by Control,
// which shows that categories inside a Group are searched too.
TEST_F(lookup, finds_the_first_category_listing_a_feature)
{
    const auto root = document_.child("RegisterDescription");
    EXPECT_STREQ(find_category_of_feature(root, "Width").attribute("Name").value(), "Root");
    EXPECT_STREQ(find_category_of_feature(root, "Gain").attribute("Name").value(), "Control");
    EXPECT_FALSE(find_category_of_feature(root, "Mode"));
}

} // namespace
