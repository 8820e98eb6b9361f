// The node list of a document under construction: insertion order, lookups by
// kind and exact name, stable references, writing as a whole document or into
// an existing one, and the check and pruning of dangling feature links.
#include "genicam_gen/document_registry_generator.h"
#include "xml_test_util.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

namespace {

using namespace genicam_gen;
using genicam_gen::test::load;
using genicam_gen::test::print_raw;

// Works for each node kind that has a Name; the other fields keep their defaults, so a test sets
// just what it is about.
template <class T>
T named(std::string name)
{
    T node;
    node.Name = std::move(name);
    return node;
}

// The value field holds either a number or a link to another node; from_value picks the number,
// which is written as a Value element.
Integer integer(std::string name, std::int64_t value)
{
    auto node = named<Integer>(std::move(name));
    node.Value = value_or_link<std::int64_t>::from_value(value);
    return node;
}

link_list links(std::initializer_list<const char*> names)
{
    link_list list;
    for (const auto* name : names)
        list.push_back({name});
    return list;
}

// The generator is built directly in the caller's variable, so returning it needs neither a copy
// nor a move.
document_registry_generator make_generator()
{
    return document_registry_generator(0x1000, "Device");
}

// Adding a node never replaces an earlier one of the same name. Look-ups by name then reach the
// first, here the one with value 1, while writing puts out both in the order they were added.
TEST(document_node_list, keeps_duplicates_in_order_and_finds_the_first)
{
    auto generator = make_generator();
    auto& first = generator.add(integer("X", 1));
    generator.add(integer("X", 2));
    EXPECT_EQ(generator.find<Integer>("X"), &first);

    pugi::xml_document document;
    generator.write_nodes(document, minimal_document_info());
    const auto root = document.child("RegisterDescription");
    std::vector<std::string> values;
    for (const auto element : root.children("Integer")) {
        EXPECT_STREQ(element.attribute("Name").value(), "X");
        values.emplace_back(element.child_value("Value"));
    }
    EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
}

// Callers hold on to the references that add returns, for example to bind registers. A thousand
// further nodes would force contiguous storage to relocate its elements, and the move hands over
// the whole list; the addresses of Kept and of the root category must survive both.
TEST(document_node_list, references_stay_valid_across_adds_and_moves)
{
    auto generator = make_generator();
    auto& kept = generator.add(integer("Kept", 7));
    auto* root = &generator.add_root_category();
    for (int index = 0; index < 1000; ++index)
        generator.add(integer("N" + std::to_string(index), index));

    auto moved = std::move(generator);
    EXPECT_EQ(moved.find<Integer>("Kept"), &kept);
    EXPECT_EQ(kept.Value.Value, 7);
    EXPECT_EQ(moved.root_category(), root);
    const auto* last = moved.find<Integer>("N999");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Value.Value, 999);
}

// Two nodes share the name X. A look-up by kind passes over the Float to reach the Integer,
// whereas one without a kind returns whichever was added first, here the Float. The absent names
// differ by case or a trailing space, or are empty.
TEST(document_node_list, lookups_compare_names_exactly_and_filter_by_kind)
{
    auto generator = make_generator();
    auto& as_float = generator.add(named<Float>("X"));
    auto& as_integer = generator.add(named<Integer>("X"));
    generator.add(named<Float>("OnlyFloat"));
    const Category root = named<Category>("Root");
    generator.add(root); // by copy

    EXPECT_EQ(generator.find<Integer>("X"), &as_integer);
    EXPECT_EQ(generator.find<Float>("X"), &as_float);
    EXPECT_EQ(generator.find_node("X"), generator.find_node("X"));
    EXPECT_TRUE(std::holds_alternative<Float>(*generator.find_node("X")));
    EXPECT_EQ(generator.find_node_base("X"), static_cast<node_base*>(&as_float));

    EXPECT_EQ(generator.find<Integer>("OnlyFloat"), nullptr);
    EXPECT_TRUE(generator.contains("OnlyFloat"));
    EXPECT_NE(generator.find<Category>("Root"), nullptr);
    for (const auto* absent : {"root", "ROOT", "Root ", "", "Onlyfloat"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(generator.find<Category>(absent), nullptr);
        EXPECT_FALSE(generator.contains(absent));
        EXPECT_EQ(generator.find_node_base(absent), nullptr);
    }
}

// Covers a const variant, which has to be copied, and a temporary. The returned reference is the
// stored variant itself, so a typed look-up points at the value inside it.
TEST(document_node_list, add_node_stores_any_kind)
{
    auto generator = make_generator();
    const node_variant command = named<Command>("Go");
    auto& stored = generator.add_node(command);
    auto& moved = generator.add_node(node_variant(named<StringReg>("Text")));
    EXPECT_EQ(&stored, generator.find_node("Go"));
    EXPECT_EQ(&std::get<StringReg>(moved), generator.find<StringReg>("Text"));
}

TEST(document_node_list, an_empty_list_writes_the_declaration_and_the_root_only)
{
    const auto generator = make_generator();
    const auto text = generator.serialize(minimal_document_info());
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\"?>\n<RegisterDescription")) << text;

    pugi::xml_document document;
    load(document, text);
    const auto root = document.child("RegisterDescription");
    EXPECT_STREQ(root.attribute("ModelName").value(), "M");
    EXPECT_FALSE(root.first_child());
}

// X is found although it is nested in a Group and is rewritten there. Z has no node in the list
// and stays as it was. New has no element yet, so it goes after the Port at the end of the root.
TEST(document_node_list, writes_into_an_existing_document_in_place)
{
    pugi::xml_document document;
    load(document, R"(<RegisterDescription>
  <Category Name="Root"><pFeature>X</pFeature></Category>
  <Group Comment="g"><Integer Name="X"><Value>1</Value></Integer><Integer Name="Z"/></Group>
  <Port Name="Device"/>
</RegisterDescription>)");

    auto generator = make_generator();
    generator.add(integer("X", 5));
    generator.add(integer("New", 6));
    generator.write_nodes_into(document);

    const auto root = document.child("RegisterDescription");
    EXPECT_EQ(print_raw(root.child("Group")),
              R"(<Group Comment="g"><Integer Name="X"><Value>5</Value></Integer><Integer Name="Z"/></Group>)");
    // A second X directly under the root would mean that the nested one had been overlooked.
    EXPECT_FALSE(root.find_child_by_attribute("Integer", "Name", "X"));
    EXPECT_EQ(print_raw(root.last_child()), R"(<Integer Name="New"><Value>6</Value></Integer>)");

    // Written again: still one X and one New.
    generator.write_nodes_into(document);
    EXPECT_EQ(print_raw(root.last_child()), R"(<Integer Name="New"><Value>6</Value></Integer>)");
    // The Port right before New shows that the second run found New by name and did not append it
    // again.
    EXPECT_EQ(print_raw(root.last_child().previous_sibling()), R"(<Port Name="Device"/>)");
}

TEST(document_node_list, writes_under_the_root_element_past_a_kept_declaration)
{
    pugi::xml_document document;
    // With parse_full the declaration and the comment stay in the tree as children of the
    // document. The first child is then not the root element, so the writer has to look past them.
    ASSERT_TRUE(document.load_string(R"(<?xml version="1.0"?><!-- c --><RegisterDescription/>)",
                                     pugi::parse_full));
    auto generator = make_generator();
    generator.add(integer("X", 5));
    generator.write_nodes_into(document);
    EXPECT_EQ(print_raw(document.child("RegisterDescription")),
              R"(<RegisterDescription><Integer Name="X"><Value>5</Value></Integer></RegisterDescription>)");

    pugi::xml_document empty;
    // A document without a root element and a null node are both accepted and left alone; no root
    // is created for them.
    generator.write_nodes_into(empty);
    generator.write_nodes_into(pugi::xml_node{});
    EXPECT_FALSE(empty.first_child());
}

// Links are compared with the names in the list, whatever the kind. Of A, B, Root and C only B
// names no node, so the others remain in their order, and Root may refer to itself. Value links
// and pPort are not checked and keep their unknown targets.
TEST(document_node_list, prunes_only_feature_and_selection_links_that_name_no_node)
{
    auto generator = make_generator();
    auto& root = generator.add(named<Category>("Root"));
    root.pFeature = links({"A", "B", "Root", "C"});
    auto& a = generator.add(named<Integer>("A"));
    a.pSelected = links({"C", "Gone"});
    a.Value = value_or_link<std::int64_t>::from_link("Missing"); // not a checked link
    auto& c = generator.add(named<Enumeration>("C"));
    c.add_entry("Entry", "Entry");
    c.pSelected = links({"Entry"}); // an entry name is not a node name
    auto& reg = generator.add(named<IntReg>("R"));
    reg.pSelected = links({"A"});
    reg.pPort = {"NoSuchPort"};
    auto& masked = generator.add(named<MaskedIntReg>("M"));
    masked.pSelected = links({"x"});
    auto& flag = generator.add(named<Boolean>("F"));
    flag.pSelected = links({"F", "y"});

    EXPECT_TRUE(generator.has_dangling_references());
    generator.prune_dangling_references();
    // Pruning removes links and no nodes, so it cannot leave new dangling links behind and one
    // pass is enough.
    EXPECT_FALSE(generator.has_dangling_references());

    EXPECT_EQ(root.pFeature, links({"A", "Root", "C"}));
    EXPECT_EQ(a.pSelected, links({"C"}));
    EXPECT_EQ(a.Value.link.name, "Missing");
    EXPECT_TRUE(c.pSelected.empty());
    EXPECT_EQ(reg.pSelected, links({"A"}));
    EXPECT_EQ(reg.pPort.name, "NoSuchPort");
    EXPECT_TRUE(masked.pSelected.empty());
    // F names the Boolean itself and stays; y names nothing and goes.
    EXPECT_EQ(flag.pSelected, links({"F"}));
}

// An empty list has nothing dangling, and a pInvalidator link to an unknown node is not reported
// either, as that field is not among the checked ones.
TEST(document_node_list, a_list_without_checked_links_has_nothing_dangling)
{
    auto generator = make_generator();
    EXPECT_FALSE(generator.has_dangling_references());
    auto& node = generator.add(named<Float>("F"));
    node.pInvalidator = links({"Nowhere"});
    EXPECT_FALSE(generator.has_dangling_references());
}

} // namespace
