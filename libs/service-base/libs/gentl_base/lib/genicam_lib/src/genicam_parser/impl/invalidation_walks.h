// The closures that tell which nodes to invalidate and notify after a node's
// value changed (change list) or after the device signalled an event for it
// (affected list). Both are computed once, after the document is resolved,
// and begin with the node itself. The walks use an explicit work stack, so a
// long chain of links in a hostile document cannot exhaust the call stack.
//
// While a document builds its lists it keeps a closure_scope open on its
// thread: the scope remembers each node's value closure for reuse (densely
// linked documents would otherwise cost cubic time), keeps the walks' marks in
// arrays indexed by the nodes' dense ids (a walk costs what it visits, with
// no hashing), and bounds the total work, so that a hostile document cannot
// stall the load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace GenICam::impl {

class IEval;

class closure_scope {
public:
    /// Far beyond what any real description needs (a few thousand nodes).
    static constexpr std::size_t max_steps = std::size_t{1} << 25;

    explicit closure_scope(std::size_t step_budget = max_steps);
    ~closure_scope();
    closure_scope(const closure_scope&) = delete;
    closure_scope& operator=(const closure_scope&) = delete;

    /// True when the work bound was reached; the lists built since are incomplete.
    bool exhausted() const { return steps_ >= step_budget_; }

private:
    friend class closure_walk;

    /// Marks of one kind: a node is marked when its entry equals the current epoch,
    /// so starting a new walk clears every mark at once.
    struct marks {
        std::vector<std::uint32_t> epoch_of;
        std::uint32_t epoch = 0;

        void start();
        bool is_marked(std::uint32_t id) const { return id < epoch_of.size() && epoch_of[id] == epoch; }
        /// False when the node was marked already.
        bool mark(std::uint32_t id);
    };

    // Value closures by node id (index + 1 into value_closures_, 0 when not yet
    // computed); a deque, so that a closure stays in place while others are added.
    std::vector<std::uint32_t> value_closure_slot_;
    std::deque<std::vector<IEval*>> value_closures_;
    marks reached_by_value_;
    marks reached_as_dependent_;
    marks seen_;
    std::size_t step_budget_;
    std::size_t steps_ = 0;
    closure_scope* outer_;
};

/// The node, then everything that reads it or that it invalidates, transitively.
std::vector<IEval*> build_change_closure(IEval* node);
/// The change closure widened by the nodes the node's value is read from or
/// written to (pValue targets, a category's features, ...) and their dependents.
std::vector<IEval*> build_affected_closure(IEval* node);

} // namespace GenICam::impl
