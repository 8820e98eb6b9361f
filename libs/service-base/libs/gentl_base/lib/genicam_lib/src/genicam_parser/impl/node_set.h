// GenICam::impl::node_set: the working set of the invalidation walks. Members
// keep their insertion order; each carries two reach flags (reached along a
// value link, reached as a dependent) so that a walk revisits a node only when
// it reaches it in a new way, which ends every walk on cyclic documents.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

namespace GenICam::impl {

class IEval;

class node_set {
public:
    enum class path { value, dependent };

    node_set() = default;
    /// A set holding the node with both flags set.
    explicit node_set(IEval* node);

    /// True when the flag of that path was newly set (the node may be new).
    bool insert(IEval* node, path reach);
    bool contains(const IEval* node) const;
    /// The members in insertion order.
    const std::vector<IEval*>& members() const { return members_; }
    std::size_t size() const { return members_.size(); }

private:
    struct reach_flags {
        bool by_value;
        bool by_dependent;
    };

    std::vector<IEval*> members_;
    std::unordered_map<const IEval*, reach_flags> flags_;
};

} // namespace GenICam::impl
