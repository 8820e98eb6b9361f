// GenICam::impl::evaluation_guard: keeps the evaluation of one node through
// another (pValue, state links, formula variables) finite on hostile
// documents. Every cross-node read or write on a thread enters a guard; it is
// refused when the node is already being read further up the same chain (a
// link cycle), when links nest deeper than max_depth, or when one access has
// already spent max_evaluations.
//
// One access (a read, a write or a state query of a node, with everything it
// evaluates) also remembers what it has evaluated: a node that several
// branches of a formula graph use is evaluated once per access. An access
// begins with the outermost access_scope or guard on the thread and ends
// with it; a write or a change notification forgets what was remembered,
// since values may have changed.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/evaluation_memo.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class evaluation_guard {
public:
    static constexpr std::size_t max_depth = 64;
    static constexpr std::size_t max_evaluations = std::size_t{1} << 16;

    /// A state query through a value link (pValue, pIndex, pVariable) is
    /// bounded like a read: a node whose state is asked again further up the
    /// chain closes a cycle.
    enum class access { read, write, state };

    evaluation_guard(const INode& node, access kind);
    ~evaluation_guard();
    evaluation_guard(const evaluation_guard&) = delete;
    evaluation_guard& operator=(const evaluation_guard&) = delete;

    /// False when the evaluation must stop; the caller fails with 0x80000104.
    bool entered() const { return entered_; }

private:
    bool entered_ = false;
    bool outermost_ = false;
};

/// Marks one top-level access of a node, so that the memo and the budget
/// span all of it (its access check, its value, its limits). Nested scopes
/// and guards belong to the outermost one.
class access_scope {
public:
    access_scope();
    ~access_scope();
    access_scope(const access_scope&) = delete;
    access_scope& operator=(const access_scope&) = delete;

private:
    bool outermost_ = false;
};

/// The computation of one node's state (a state link, or an Enumeration's
/// state from its entries) on this thread. A state link may lead back to the
/// node itself (a StructReg whose pIsAvailable is one of its own entries, so
/// that the enable bit's own state is that bit): the inner query finds the
/// scope open, takes the node as unrestricted and marks the scope, and the
/// outer one then ignores the link whose evaluation came back to it (also
/// when it only read the node's value, as pIsLocked pointing at the node
/// does). The cycle is thus cut before the evaluation guard would see it
/// (and log it). A loop of state links through other nodes (A's pIsAvailable
/// is B, B's is A) is not cut: it fails closed.
class state_scope {
public:
    /// A node's own state links: its IEval and its name; any other
    /// computation: its own object and no name.
    explicit state_scope(const void* node, std::string_view name = {});
    ~state_scope();
    state_scope(const state_scope&) = delete;
    state_scope& operator=(const state_scope&) = delete;

    /// The node's state is being computed further up this thread's chain.
    bool reentered() const { return reentered_; }
    /// A query of the node's state came back while this scope was open.
    bool came_back() const;
    /// When reentered through the state links of other nodes: the loop, as
    /// "A -> B -> A"; empty otherwise.
    const std::string& loop_of_links() const { return loop_; }
    /// A loop of state links through this node was found while this scope
    /// was open.
    bool in_loop() const;

private:
    std::string loop_;
    bool reentered_ = false;
    bool pushed_ = false;
};

/// Whether a read of the node is open further up this thread's chain (a
/// state link to it would close a cycle).
bool is_being_read(const INode& node);
/// No access, evaluation or state computation is open on this thread: what
/// starts now runs with a fresh budget and memo, and no cycle cut depends on
/// where it was asked from.
bool evaluation_idle();

/// The answer the current access already computed for the query, or null.
const expected<math_parser::tValue>* recall_evaluated(const INode& node, std::uint32_t flags,
                                                      evaluated_query query);
/// Records an answer for the rest of the current access. Refusals of the
/// guard itself (0x80000104) depend on the chain they happened in and are
/// not recorded.
void remember_evaluated(const INode& node, std::uint32_t flags, evaluated_query query,
                        const expected<math_parser::tValue>& answer);
/// A value may have changed: nothing remembered so far holds any longer.
void forget_evaluated();

} // namespace GenICam::impl
