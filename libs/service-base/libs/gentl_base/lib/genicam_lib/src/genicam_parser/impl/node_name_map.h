// GenICam::impl::node_name_map: a document's nodes by name. Every link of a
// description is resolved through it, tens of thousands of lookups per load,
// so it is a flat table with open addressing: a lookup reads one or two
// neighbouring slots instead of following a bucket's list through the heap.
// The names are views into the document's text. Filled while the document
// is built and only read afterwards; its memory comes from the document's arena.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class node_name_map {
public:
    explicit node_name_map(std::pmr::memory_resource* memory);

    /// Room for this many names without growing.
    void reserve(std::size_t count);
    /// False, leaving the map as it was, when the name is taken already.
    bool insert(std::string_view name, INode* node);
    /// Null when no node has that name.
    INode* find(std::string_view name) const;

private:
    struct slot {
        std::uint64_t hash = 0;
        std::string_view name;
        INode* node = nullptr; // null: free
    };

    std::size_t slot_of(std::uint64_t hash, std::string_view name) const;
    void rehash(std::size_t slot_count);

    std::pmr::vector<slot> slots_;
    std::size_t count_ = 0;
};

} // namespace GenICam::impl
