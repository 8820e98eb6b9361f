// The XML tree arena: a bump allocator over a prefaulted block, the table of
// live blocks that deallocation consults, and the XML library's allocation
// functions, set once when this binary starts.
#include "genicam_parser/impl/xml_tree_arena.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace GenICam::impl {

namespace {

// The library needs pointer alignment for its pages; malloc's is kept.
constexpr std::size_t tree_alignment = alignof(std::max_align_t);

// Documents alive at once with a prefaulted tree; beyond this a document's
// tree lives on the heap. A service holds one document per open camera.
constexpr std::size_t max_live_blocks = 64;

struct block_range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// Constant-initialised and trivially destructible: the library may free
// memory from other code's static destructors at exit, after this file's.
std::mutex live_blocks_mutex;
std::array<block_range, max_live_blocks> live_blocks{};

thread_local xml_tree_arena* current_arena = nullptr;

bool register_block(const void* data, std::size_t size)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::lock_guard lock(live_blocks_mutex);
    for (block_range& slot : live_blocks) {
        if (slot.end == 0) {
            slot = {begin, begin + size};
            return true;
        }
    }
    return false;
}

void unregister_block(const void* data)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::lock_guard lock(live_blocks_mutex);
    for (block_range& slot : live_blocks) {
        if (slot.end != 0 && slot.begin == begin) {
            slot = {};
            return;
        }
    }
}

// Set once, while the binary starts (no thread of its own runs yet), or
// earlier by the first arena if another file's static initialisation already
// loads a document.
void set_allocation_functions_once()
{
    [[maybe_unused]] static const bool set = [] {
        pugi::set_memory_management_functions(xml_tree_arena::allocate, xml_tree_arena::deallocate);
        return true;
    }();
}

[[maybe_unused]] const bool xml_tree_allocation_functions_set = (set_allocation_functions_once(), true);

} // namespace

xml_tree_arena::xml_tree_arena(std::size_t bytes) noexcept
    : block_(bytes)
{
    set_allocation_functions_once();
    registered_ = block_.data() != nullptr && register_block(block_.data(), block_.size());
}

xml_tree_arena::~xml_tree_arena()
{
    // Before the block is unmapped: the heap may hand out its addresses again.
    if (registered_) {
        unregister_block(block_.data());
    }
}

xml_tree_arena::scope::scope(xml_tree_arena& arena) noexcept
    : previous_(current_arena)
{
    current_arena = &arena;
}

xml_tree_arena::scope::~scope()
{
    current_arena = previous_;
}

bool xml_tree_arena::owns(const void* memory) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(memory);
    const std::lock_guard lock(live_blocks_mutex);
    for (const block_range& slot : live_blocks) {
        if (address >= slot.begin && address < slot.end) {
            return true;
        }
    }
    return false;
}

void* xml_tree_arena::allocate(std::size_t bytes) noexcept
{
    if (current_arena != nullptr) {
        return current_arena->take(bytes);
    }
    return std::malloc(bytes);
}

void xml_tree_arena::deallocate(void* memory) noexcept
{
    // Arena memory goes back with its arena.
    if (memory != nullptr && !owns(memory)) {
        std::free(memory);
    }
}

void* xml_tree_arena::take(std::size_t bytes) noexcept
{
    // The block's size and every step taken are multiples of the alignment,
    // so a request that fits still fits rounded up. Nothing asked still takes
    // a byte: a pointer just past the full block would not be recognised as
    // the arena's, and would be passed to free.
    bytes = std::max<std::size_t>(bytes, 1);
    if (registered_ && bytes <= block_.size() - block_used_) {
        void* memory = static_cast<std::byte*>(block_.data()) + block_used_;
        block_used_ += (bytes + tree_alignment - 1) / tree_alignment * tree_alignment;
        return memory;
    }
    void* memory = std::malloc(bytes);
    if (memory != nullptr) {
        heap_bytes_ += bytes;
    }
    return memory;
}

} // namespace GenICam::impl
