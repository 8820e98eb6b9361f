// Insertion-ordered node set with per-path reach flags for the invalidation walks.
#include "genicam_parser/impl/node_set.h"

namespace GenICam::impl {

node_set::node_set(IEval* node)
{
    members_.push_back(node);
    flags_.emplace(node, reach_flags{true, true});
}

bool node_set::insert(IEval* node, path reach)
{
    auto [found, added] = flags_.try_emplace(node, reach_flags{false, false});
    if (added) {
        members_.push_back(node);
    }
    bool& flag = reach == path::value ? found->second.by_value : found->second.by_dependent;
    if (flag) {
        return false;
    }
    flag = true;
    return true;
}

bool node_set::contains(const IEval* node) const
{
    return flags_.contains(node);
}

} // namespace GenICam::impl
