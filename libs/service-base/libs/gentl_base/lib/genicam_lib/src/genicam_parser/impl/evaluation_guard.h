// GenICam::impl::evaluation_guard: keeps the evaluation of one node through
// another (pValue, state links, formula variables) finite on hostile
// documents. Every cross-node read or write on a thread enters a guard; it is
// refused when the node is already being read further up the same chain (a
// link cycle), when links nest deeper than max_depth, or when one outermost
// access has already spent max_evaluations (diamond-shaped link graphs
// would otherwise grow exponentially).
#pragma once

#include <cstddef>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class evaluation_guard {
public:
    static constexpr std::size_t max_depth = 64;
    static constexpr std::size_t max_evaluations = std::size_t{1} << 16;

    enum class access { read, write };

    evaluation_guard(const INode& node, access kind);
    ~evaluation_guard();
    evaluation_guard(const evaluation_guard&) = delete;
    evaluation_guard& operator=(const evaluation_guard&) = delete;

    /// False when the evaluation must stop; the caller fails with 0x80000104.
    bool entered() const { return entered_; }

private:
    bool entered_ = false;
};

} // namespace GenICam::impl
