// GenICam::impl::small_ordered_set: the per-node link lists (invalidated
// nodes, dependents). Most nodes have one or two entries, so the first few
// live inside the node; insertion order is kept and duplicates are ignored.
// A selector of a real description invalidates hundreds of nodes: past a
// few dozen entries the duplicate check goes through a hash index, a flat
// table of the pointers with open addressing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

namespace GenICam::impl {

template <typename T, std::size_t InlineCapacity>
class small_ordered_set {
    static_assert(std::is_pointer_v<T>, "the index keeps null as its free slot");

public:
    /// False when the value is already present.
    bool insert(T value)
    {
        if (value != nullptr && !index_.empty()) {
            if (!index_insert(value)) {
                return false;
            }
            heap_.push_back(value);
            return true;
        }
        // A small set (or a null value, which the index never holds): look through it.
        const auto current = items();
        if (std::find(current.begin(), current.end(), value) != current.end()) {
            return false;
        }
        if (heap_.empty() && inline_count_ < InlineCapacity) {
            inline_items_[inline_count_++] = value;
            return true;
        }
        if (heap_.empty()) {
            heap_.reserve(InlineCapacity * 2);
            heap_.assign(inline_items_.begin(), inline_items_.end());
        }
        heap_.push_back(value);
        if (heap_.size() > indexed_from && index_.empty()) {
            rebuild_index(4 * indexed_from);
        }
        return true;
    }

    std::span<const T> items() const
    {
        if (!heap_.empty()) {
            return heap_;
        }
        return std::span<const T>(inline_items_.data(), inline_count_);
    }

    std::size_t size() const { return items().size(); }

private:
    static constexpr std::size_t indexed_from = 32;

    std::size_t slot_of(T value) const
    {
        const auto bits = reinterpret_cast<std::uintptr_t>(value);
        return static_cast<std::size_t>((static_cast<std::uint64_t>(bits) * 0x9E3779B97F4A7C15ULL) >> 32) &
               (index_.size() - 1);
    }

    /// False when the value is in the index already.
    bool index_insert(T value)
    {
        if (2 * (index_count_ + 1) > index_.size()) {
            rebuild_index(2 * index_.size());
        }
        const std::size_t mask = index_.size() - 1;
        for (std::size_t slot = slot_of(value);; slot = (slot + 1) & mask) {
            if (index_[slot] == value) {
                return false;
            }
            if (index_[slot] == nullptr) {
                index_[slot] = value;
                ++index_count_;
                return true;
            }
        }
    }

    // slot_count: a power of two, more than twice the entries.
    void rebuild_index(std::size_t slot_count)
    {
        index_.assign(slot_count, nullptr);
        index_count_ = 0;
        for (T item : heap_) {
            if (item != nullptr) {
                index_insert(item);
            }
        }
    }

    std::array<T, InlineCapacity> inline_items_{};
    std::size_t inline_count_ = 0;
    std::vector<T> heap_;
    std::vector<T> index_;
    std::size_t index_count_ = 0;
};

} // namespace GenICam::impl
