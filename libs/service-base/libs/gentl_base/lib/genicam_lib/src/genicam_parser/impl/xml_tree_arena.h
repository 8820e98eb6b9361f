// GenICam::impl::xml_tree_arena: prefaulted memory for the XML tree of one
// document. The XML library takes its tree from the heap in pages of 32 KiB;
// on a large description they add up to a megabyte or two of fresh memory,
// and in a fresh process every 4 KiB of it costs a page fault, tens of
// microseconds each on a virtual machine: most of a first load. While a
// scope is alive on a thread, the memory the library asks for on that thread
// comes from the arena, or from the heap once the arena is full. The arena
// must outlive the tree built in it: it is given back as a whole when the
// arena goes.
//
// The library's allocation functions are process-wide for the copy of the
// library they are set in. Every binary of this project links a copy of its
// own (hidden inside the producer file), so a consumer's own XML library keeps
// its allocator. Outside a scope, and for memory that is no arena's, those
// functions are plain malloc and free, so a tree allocated before they were
// set, or by other code of the same binary, is freed correctly; the arenas
// are recognised by their address range, from any thread.
//
// Owned by the document whose tree it holds; a scope is used only on the
// thread that parses that document.
#pragma once

#include "genicam_parser/impl/prefaulted_memory.h"

#include <cstddef>

namespace GenICam::impl {

class xml_tree_arena {
public:
    /// Prefaults `bytes` (none for 0). The arena holds no block either when
    /// no memory could be mapped, or when too many arenas are alive at once
    /// to recognise one more; its tree then lives on the heap.
    explicit xml_tree_arena(std::size_t bytes) noexcept;
    ~xml_tree_arena();
    xml_tree_arena(const xml_tree_arena&) = delete;
    xml_tree_arena& operator=(const xml_tree_arena&) = delete;

    /// Routes the XML library's allocations on this thread to the arena
    /// while alive; scopes nest, the innermost wins.
    class scope {
    public:
        explicit scope(xml_tree_arena& arena) noexcept;
        ~scope();
        scope(const scope&) = delete;
        scope& operator=(const scope&) = delete;

    private:
        xml_tree_arena* previous_;
    };

    /// Bytes of the prefaulted block; 0 without one.
    std::size_t prefaulted_bytes() const { return registered_ ? block_.size() : 0; }
    /// Bytes the tree took within a scope, from the block and from the heap.
    std::size_t bytes_taken() const { return block_used_ + heap_bytes_; }
    /// The part of bytes_taken() that the block could not hold.
    std::size_t heap_bytes() const { return heap_bytes_; }
    /// True when the memory lies in a live arena's block.
    static bool owns(const void* memory) noexcept;

    /// The allocation functions the XML library is given.
    static void* allocate(std::size_t bytes) noexcept;
    static void deallocate(void* memory) noexcept;

private:
    void* take(std::size_t bytes) noexcept;

    prefaulted_memory block_;
    bool registered_ = false;
    std::size_t block_used_ = 0;
    std::size_t heap_bytes_ = 0;
};

} // namespace GenICam::impl
