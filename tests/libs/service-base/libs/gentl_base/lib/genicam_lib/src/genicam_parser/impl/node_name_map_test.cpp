// The document's name table: the first node of a name keeps it, lookups find
// exactly the inserted names, and growth past the reserved size loses none.
#include "genicam_parser/impl/node_name_map.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <string>
#include <vector>

namespace {

using GenICam::INode;
using GenICam::impl::node_name_map;

// Distinct non-null stand-ins: the table never dereferences its nodes.
INode* stand_in_node(std::size_t index)
{
    return reinterpret_cast<INode*>(std::uintptr_t{0x1000} + 16 * index);
}

TEST(node_name_map_test, first_node_keeps_a_name_and_lookups_are_exact)
{
    std::pmr::monotonic_buffer_resource memory;
    node_name_map table(&memory);
    table.reserve(4);
    // Names alike but for their length or a byte past the first eight.
    const std::vector<std::string> inserted = {"", "A", "Gain", "GainAuto", "GainAutoX", "Gain_Selector_0001",
                                               "Gain_Selector_0002"};
    for (std::size_t index = 0; index < inserted.size(); ++index) {
        EXPECT_TRUE(table.insert(inserted[index], stand_in_node(index))) << inserted[index];
    }
    EXPECT_FALSE(table.insert("Gain", stand_in_node(99)));
    for (std::size_t index = 0; index < inserted.size(); ++index) {
        EXPECT_EQ(table.find(inserted[index]), stand_in_node(index)) << inserted[index];
    }
    for (const char* absent : {"gain", "Gai", "GainAut", "Gain_Selector_0003", "Gain_Selector_000"}) {
        EXPECT_EQ(table.find(absent), nullptr) << absent;
    }
}

TEST(node_name_map_test, growth_beyond_the_reserved_size_keeps_every_name)
{
    std::pmr::monotonic_buffer_resource memory;
    node_name_map table(&memory);
    EXPECT_EQ(table.find("Anything"), nullptr);
    table.reserve(8);
    std::vector<std::string> inserted;
    for (std::size_t index = 0; index < 5000; ++index) {
        inserted.push_back("Node" + std::to_string(index));
    }
    for (std::size_t index = 0; index < inserted.size(); ++index) {
        ASSERT_TRUE(table.insert(inserted[index], stand_in_node(index)));
    }
    for (std::size_t index = 0; index < inserted.size(); ++index) {
        ASSERT_EQ(table.find(inserted[index]), stand_in_node(index)) << inserted[index];
        ASSERT_FALSE(table.insert(inserted[index], stand_in_node(0)));
    }
    EXPECT_EQ(table.find("Node5000"), nullptr);
}

} // namespace
