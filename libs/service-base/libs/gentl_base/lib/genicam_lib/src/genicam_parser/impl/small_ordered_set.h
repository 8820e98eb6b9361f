// GenICam::impl::small_ordered_set: the per-node link lists (invalidated
// nodes, dependents). Most nodes have one or two entries, so the first few
// live inside the node; insertion order is kept and duplicates are ignored.
// A selector of a real description invalidates hundreds of nodes: past a
// few dozen entries the duplicate check goes through a hash index.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <unordered_set>
#include <vector>

namespace GenICam::impl {

template <typename T, std::size_t InlineCapacity>
class small_ordered_set {
public:
    /// False when the value is already present.
    bool insert(T value)
    {
        if (index_) {
            if (!index_->insert(value).second) {
                return false;
            }
            heap_.push_back(value);
            return true;
        }
        const auto current = items();
        if (std::find(current.begin(), current.end(), value) != current.end()) {
            return false;
        }
        if (heap_.size() >= indexed_from) {
            index_ = std::make_unique<std::unordered_set<T>>(heap_.begin(), heap_.end());
            index_->insert(value);
            heap_.push_back(value);
            return true;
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

    std::array<T, InlineCapacity> inline_items_{};
    std::size_t inline_count_ = 0;
    std::vector<T> heap_;
    std::unique_ptr<std::unordered_set<T>> index_;
};

} // namespace GenICam::impl
