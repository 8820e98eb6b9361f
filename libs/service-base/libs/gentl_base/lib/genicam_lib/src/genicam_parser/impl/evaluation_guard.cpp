// Per-thread bookkeeping of nested node evaluations: link cycles, nesting
// depth, the work one access may cause and what it has evaluated.
#include "genicam_parser/impl/evaluation_guard.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

namespace GenICam::impl {

namespace {

struct evaluation_entry {
    const INode* node;
    evaluation_guard::access kind;
};

struct evaluation_chain {
    std::array<evaluation_entry, evaluation_guard::max_depth> entries{};
    std::size_t depth = 0;
    std::size_t open_scopes = 0;
    std::size_t evaluations = 0;
    bool budget_reported = false;
    evaluation_memo memo;

    bool idle() const { return depth == 0 && open_scopes == 0; }

    void begin_access()
    {
        evaluations = 0;
        budget_reported = false;
        memo.clear();
    }
};

thread_local evaluation_chain chain;

struct state_frame {
    const void* node;
    /// The node's name for a node's own state links; empty for any other
    /// state computation.
    std::string_view name;
    bool came_back;
    /// The frame is part of a loop of state links found further up.
    bool in_loop = false;
};

// State links nest through value reads, which the guard bounds; frames
// beyond this depth are simply not kept (the guard stops those chains).
struct state_frames {
    std::array<state_frame, 2 * evaluation_guard::max_depth> frames{};
    std::size_t depth = 0;
};

thread_local state_frames states;

/// The open state frame of the node, or null.
state_frame* open_frame_of(const void* node)
{
    const auto open = std::span(states.frames.data(), states.depth);
    const auto found = std::find_if(open.begin(), open.end(), [&](const state_frame& frame) {
        return frame.node == node;
    });
    return found == open.end() ? nullptr : &*found;
}

/// The frames opened after the given one are all state links of other
/// nodes: the node's state links lead back to it through them.
bool closes_a_loop_of_links(const state_frame& found)
{
    const auto later = std::span(states.frames.data(), states.depth).subspan(
        static_cast<std::size_t>(&found - states.frames.data()) + 1);
    return !found.name.empty() && !later.empty() &&
           std::all_of(later.begin(), later.end(), [](const state_frame& frame) { return !frame.name.empty(); });
}

/// Marks the open state frame of the node as come back to, unless it closes
/// a loop of state links through other nodes (that fails closed instead of
/// being cut); false when the node has none.
bool note_return_to(const void* node)
{
    state_frame* found = open_frame_of(node);
    if (found == nullptr) {
        return false;
    }
    if (!closes_a_loop_of_links(*found)) {
        found->came_back = true;
    }
    return true;
}

/// "A -> B -> A": the nodes of the chain from the first evaluation of the
/// node again to the node, each once where a node was entered twice in a
/// row (its state, then its value).
std::string loop_text(std::span<const evaluation_entry> loop, const INode& node)
{
    std::string text;
    const INode* previous = nullptr;
    for (const evaluation_entry& entry : loop) {
        if (entry.node != previous) {
            text += entry.node->get_name();
            text += " -> ";
            previous = entry.node;
        }
    }
    text += node.get_name();
    return text;
}

} // namespace

state_scope::state_scope(const void* node, std::string_view name)
{
    if (note_return_to(node)) {
        reentered_ = true;
        state_frame& found = *open_frame_of(node);
        if (closes_a_loop_of_links(found)) {
            const auto loop = std::span(states.frames.data(), states.depth)
                                  .subspan(static_cast<std::size_t>(&found - states.frames.data()));
            // Every node of the loop fails closed, not only the one that
            // found it: what the others read inside the loop holds nothing.
            for (state_frame& frame : loop) {
                frame.in_loop = true;
                loop_ += frame.name;
                loop_ += " -> ";
            }
            loop_ += name;
        }
        return;
    }
    if (states.depth < states.frames.size()) {
        states.frames[states.depth++] = {node, name, false};
        pushed_ = true;
    }
}

state_scope::~state_scope()
{
    if (pushed_) {
        --states.depth;
    }
}

bool state_scope::came_back() const
{
    return pushed_ && states.frames[states.depth - 1].came_back;
}

bool state_scope::in_loop() const
{
    return pushed_ && states.frames[states.depth - 1].in_loop;
}

bool is_being_read(const INode& node)
{
    const auto active = std::span(chain.entries.data(), chain.depth);
    return std::any_of(active.begin(), active.end(), [&](const evaluation_entry& entry) {
        return entry.node == &node && entry.kind == evaluation_guard::access::read;
    });
}

bool evaluation_idle()
{
    return chain.idle() && states.depth == 0;
}

evaluation_guard::evaluation_guard(const INode& node, access kind)
{
    if (chain.idle()) {
        chain.begin_access();
        outermost_ = true;
    }
    if (chain.evaluations >= max_evaluations) {
        if (!chain.budget_reported) {
            chain.budget_reported = true;
            log_parser_error("Node '{}': evaluation stopped after {} evaluations in one access; the description's "
                             "links branch too often.",
                             node.get_name(), max_evaluations);
        }
        return;
    }
    ++chain.evaluations;
    const auto active = std::span(chain.entries.data(), chain.depth);
    // A write may notify callbacks that read the written node again; only a
    // read inside the read of the same node is a cycle, and a state query
    // inside the state query of the same node.
    const auto loop_start = kind == access::write ? active.end()
                                                  : std::find_if(active.begin(), active.end(), [&](const auto& entry) {
                                                        return entry.node == &node && entry.kind == kind;
                                                    });
    if (loop_start != active.end()) {
        log_parser_error("Node '{}': evaluation stopped because its links form a loop: {}.", node.get_name(),
                         loop_text(std::span(loop_start, active.end()), node));
        return;
    }
    if (chain.depth == max_depth) {
        log_parser_error("Node '{}': evaluation stopped because its links nest deeper than {} levels.",
                         node.get_name(), max_depth);
        // Past the depth limit every further step fails at once.
        chain.evaluations = max_evaluations;
        chain.budget_reported = true;
        return;
    }
    chain.entries[chain.depth++] = {&node, kind};
    entered_ = true;
    // A state link of the node that reads the node's own value (pIsLocked of
    // an enable bit that is itself) came back to it.
    if (kind == access::read && states.depth != 0) {
        note_return_to(const_cast<INode&>(node).get_eval());
    }
}

evaluation_guard::~evaluation_guard()
{
    if (entered_) {
        --chain.depth;
    }
    if (outermost_ && chain.idle()) {
        chain.memo.clear();
    }
}

access_scope::access_scope()
{
    if (chain.idle()) {
        chain.begin_access();
        outermost_ = true;
    }
    ++chain.open_scopes;
}

access_scope::~access_scope()
{
    --chain.open_scopes;
    if (outermost_) {
        chain.memo.clear();
    }
}

const expected<math_parser::tValue>* recall_evaluated(const INode& node, std::uint32_t flags,
                                                      evaluated_query query)
{
    return chain.memo.find(node, flags, query);
}

void remember_evaluated(const INode& node, std::uint32_t flags, evaluated_query query,
                        const expected<math_parser::tValue>& answer)
{
    if (chain.idle() || (!answer && answer.error() == make_error_code(errors::invalid_document))) {
        return;
    }
    chain.memo.store(node, flags, query, answer);
}

void forget_evaluated()
{
    chain.memo.clear();
}

} // namespace GenICam::impl
