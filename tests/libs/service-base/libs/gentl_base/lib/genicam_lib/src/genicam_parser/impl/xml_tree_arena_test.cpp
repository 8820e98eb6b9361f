// The XML tree arena: which memory the XML library gets inside and outside a
// scope, on which thread, when the arena is full or absent, and that every
// tree, wherever it lives, is given back correctly (the sanitizer build sees
// a heap block freed twice, an arena block passed to free, or a leak).
#include "genicam_parser/impl/xml_tree_arena.h"

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using GenICam::impl::xml_tree_arena;

constexpr std::size_t page = 4096;

// A few hundred kilobytes of tree: several of the library's pages.
std::string many_elements(int count)
{
    std::string text = "<Root>";
    for (int i = 0; i < count; ++i) {
        text += "<Integer Name=\"N" + std::to_string(i) + "\"><Value>" + std::to_string(i) + "</Value></Integer>";
    }
    return text + "</Root>";
}

struct heap_block_deleter {
    void operator()(void* memory) const { xml_tree_arena::deallocate(memory); }
};
using tree_block = std::unique_ptr<void, heap_block_deleter>;

tree_block allocate(std::size_t bytes)
{
    return tree_block(xml_tree_arena::allocate(bytes));
}

TEST(xml_tree_arena, a_scope_takes_from_the_block_until_it_is_full_then_from_the_heap)
{
    xml_tree_arena arena(2 * page);
    ASSERT_EQ(arena.prefaulted_bytes(), 2 * page);
    std::vector<tree_block> blocks;
    {
        const xml_tree_arena::scope scope(arena);
        blocks.push_back(allocate(page + 1));
        blocks.push_back(allocate(page - 16));
        blocks.push_back(allocate(1));
        blocks.push_back(allocate(0));
    }
    EXPECT_TRUE(xml_tree_arena::owns(blocks[0].get()));
    EXPECT_TRUE(xml_tree_arena::owns(blocks[1].get()));
    EXPECT_FALSE(xml_tree_arena::owns(blocks[2].get())) << "the block is full";
    EXPECT_FALSE(xml_tree_arena::owns(blocks[3].get())) << "nothing asked of a full block";
    for (const tree_block& block : blocks) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.get()) % alignof(std::max_align_t), 0U);
    }
    EXPECT_EQ(arena.heap_bytes(), 2U);
    EXPECT_EQ(arena.bytes_taken(), 2 * page + 2);
    blocks.clear();
}

TEST(xml_tree_arena, outside_a_scope_and_on_other_threads_memory_comes_from_the_heap)
{
    xml_tree_arena arena(page);
    const tree_block before = allocate(16);
    const xml_tree_arena::scope scope(arena);
    tree_block elsewhere;
    std::thread([&] { elsewhere = allocate(16); }).join();
    EXPECT_FALSE(xml_tree_arena::owns(before.get()));
    EXPECT_FALSE(xml_tree_arena::owns(elsewhere.get()));
    EXPECT_EQ(arena.bytes_taken(), 0U);
}

TEST(xml_tree_arena, the_innermost_scope_wins_and_the_outer_one_returns)
{
    xml_tree_arena outer(page);
    xml_tree_arena inner(page);
    const xml_tree_arena::scope outer_scope(outer);
    {
        const xml_tree_arena::scope inner_scope(inner);
        const tree_block block = allocate(32);
    }
    const tree_block block = allocate(64);
    EXPECT_EQ(inner.bytes_taken(), 32U);
    EXPECT_EQ(outer.bytes_taken(), 64U);
}

// An arena without a block (nothing asked, or more arenas alive than can be
// recognised) still works: its tree lives on the heap.
TEST(xml_tree_arena, without_a_block_every_allocation_comes_from_the_heap)
{
    std::vector<std::unique_ptr<xml_tree_arena>> arenas;
    arenas.push_back(std::make_unique<xml_tree_arena>(0));
    for (int i = 0; i < 200; ++i) {
        arenas.push_back(std::make_unique<xml_tree_arena>(page));
    }
    std::size_t without_block = 0;
    for (const auto& arena : arenas) {
        const xml_tree_arena::scope scope(*arena);
        const tree_block block = allocate(16);
        EXPECT_EQ(xml_tree_arena::owns(block.get()), arena->prefaulted_bytes() != 0);
        without_block += arena->prefaulted_bytes() == 0 ? 1 : 0;
    }
    EXPECT_GT(without_block, 1U) << "the live arenas outnumber the table";
    EXPECT_GT(arenas.size() - without_block, 1U);
}

TEST(xml_tree_arena, a_block_is_no_longer_recognised_once_its_arena_is_gone)
{
    void* inside = nullptr;
    {
        xml_tree_arena arena(page);
        const xml_tree_arena::scope scope(arena);
        inside = xml_tree_arena::allocate(16);
        EXPECT_TRUE(xml_tree_arena::owns(inside));
    }
    EXPECT_FALSE(xml_tree_arena::owns(inside));
}

// The XML library's allocations go through the arena: a tree parsed in a
// scope lives in the block, one parsed outside on the heap, and either is
// destroyed correctly on any thread, the arena outliving its tree.
TEST(xml_tree_arena, the_xml_library_builds_its_tree_in_the_arena_of_the_scope)
{
    std::string text = many_elements(4000);
    auto arena = std::make_unique<xml_tree_arena>(8 * text.size());
    auto in_arena = std::make_unique<pugi::xml_document>();
    {
        const xml_tree_arena::scope scope(*arena);
        ASSERT_TRUE(in_arena->load_buffer_inplace(text.data(), text.size()));
    }
    EXPECT_GT(arena->bytes_taken(), 64 * 1024U);
    EXPECT_EQ(arena->heap_bytes(), 0U);
    EXPECT_TRUE(xml_tree_arena::owns(in_arena->first_child().last_child().internal_object()));

    std::string other = many_elements(4000);
    auto on_heap = std::make_unique<pugi::xml_document>();
    ASSERT_TRUE(on_heap->load_buffer_inplace(other.data(), other.size()));
    EXPECT_FALSE(xml_tree_arena::owns(on_heap->first_child().last_child().internal_object()));

    std::thread([&] {
        in_arena.reset();
        arena.reset();
        on_heap.reset();
    }).join();
}

} // namespace
