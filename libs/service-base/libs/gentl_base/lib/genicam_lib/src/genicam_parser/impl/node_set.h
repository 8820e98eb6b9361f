// GenICam::impl::node_set: the target sets that nodes fill for the
// invalidation walks (collect_affected_targets, collect_value_links).
// Members keep their insertion order; each carries two reach flags (reached
// along a value link, reached as a dependent) so that a walk revisits a node
// only when it reaches it in a new way, which ends every walk on cyclic
// documents. Most sets hold a handful of nodes and are searched linearly; a
// set that grows large gets a hash index.
#pragma once

#include <cstddef>
#include <cstdint>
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
    static constexpr std::size_t linear_search_limit = 16;
    static constexpr std::uint8_t by_value = 1;
    static constexpr std::uint8_t by_dependent = 2;

    /// The member's position, or size() when absent.
    std::size_t find(const IEval* node) const;

    std::vector<IEval*> members_;
    std::vector<std::uint8_t> flags_;
    std::unordered_map<const IEval*, std::size_t> index_;
};

} // namespace GenICam::impl
