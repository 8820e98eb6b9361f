// Insertion-ordered node set with per-path reach flags for the invalidation walks.
#include "genicam_parser/impl/node_set.h"

#include <algorithm>

namespace GenICam::impl {

// Keeps members and their reach flags in two parallel vectors, where a position found in one is
// valid in the other. The hash index stays empty until the set outgrows linear search, and an
// empty index is what tells find to scan. The starting node gets both flags, so a walk that comes
// back to it sees nothing new.
node_set::node_set(IEval* node)
{
    members_.push_back(node);
    flags_.push_back(by_value | by_dependent);
}

std::size_t node_set::find(const IEval* node) const
{
    if (index_.empty()) {
        return static_cast<std::size_t>(std::find(members_.begin(), members_.end(), node) - members_.begin());
    }
    const auto found = index_.find(node);
    return found == index_.end() ? members_.size() : found->second;
}

bool node_set::insert(IEval* node, path reach)
{
    const std::uint8_t flag = reach == path::value ? by_value : by_dependent;
    std::size_t position = find(node);
    if (position == members_.size()) {
        members_.push_back(node);
        flags_.push_back(0);
        // Once built, the index must receive each new member, or find would miss it and insert
        // would add it twice.
        if (!index_.empty()) {
            index_.emplace(node, position);
        } else if (members_.size() > linear_search_limit) {
            index_.reserve(2 * members_.size());
            // The seventeenth member triggers this, and the loop enters all seventeen, the new one
            // included.
            for (std::size_t i = 0; i < members_.size(); ++i) {
                index_.emplace(members_[i], i);
            }
        }
    }
    // A node first reached by value returns true, again by value false, and later as a dependent
    // true once more.
    if ((flags_[position] & flag) != 0) {
        return false;
    }
    flags_[position] |= flag;
    return true;
}

bool node_set::contains(const IEval* node) const
{
    return find(node) != members_.size();
}

} // namespace GenICam::impl
