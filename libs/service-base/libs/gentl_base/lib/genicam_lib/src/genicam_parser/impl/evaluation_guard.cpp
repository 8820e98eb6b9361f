// Per-thread bookkeeping of nested node evaluations: link cycles, nesting
// depth and the work one outermost access may cause.
#include "genicam_parser/impl/evaluation_guard.h"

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
    std::size_t evaluations = 0;
};

thread_local evaluation_chain chain;

} // namespace

evaluation_guard::evaluation_guard(const INode& node, access kind)
{
    if (chain.depth == 0) {
        chain.evaluations = 0;
    }
    if (chain.evaluations >= max_evaluations) {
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
}

} // namespace GenICam::impl
