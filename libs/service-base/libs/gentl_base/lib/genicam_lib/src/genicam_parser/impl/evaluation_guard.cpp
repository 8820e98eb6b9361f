// Per-thread bookkeeping of nested node evaluations: link cycles, nesting
// depth, the work one access may cause and what it has evaluated.
#include "genicam_parser/impl/evaluation_guard.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"

#include <algorithm>
#include <array>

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

} // namespace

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
    // read inside the read of the same node is a cycle.
    const bool cycle = kind == access::read && std::any_of(active.begin(), active.end(), [&](const auto& entry) {
                           return entry.node == &node && entry.kind == access::read;
                       });
    if (cycle || chain.depth == max_depth) {
        log_parser_error("Node '{}': evaluation stopped because its links form a cycle or nest deeper than {} "
                         "levels.",
                         node.get_name(), max_depth);
        if (!cycle) {
            // Past the depth limit every further step fails at once.
            chain.evaluations = max_evaluations;
            chain.budget_reported = true;
        }
        return;
    }
    chain.entries[chain.depth++] = {&node, kind};
    entered_ = true;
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
