// Dependency walks over invalidated-nodes lists, dependents lists and value
// links. The order of the resulting lists is the order of first reach in the
// recursive definition (walk_dependents / walk_affected); the work stack below
// reproduces that recursion step for step.
#include "genicam_parser/impl/invalidation_walks.h"

#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_set.h"

#include <unordered_set>
#include <utility>

namespace GenICam::impl {

namespace {

// The nodes the targets of a node reach through value links and invalidated
// lists, breadth first, each once.
std::vector<IEval*> collect_value_closure(IEval* node)
{
    node_set first;
    node->collect_affected_targets(first);
    std::vector<IEval*> visited;
    std::unordered_set<IEval*> seen;
    std::vector<IEval*> frontier = first.members();
    while (true) {
        std::vector<IEval*> fresh;
        for (IEval* member : frontier) {
            if (seen.insert(member).second) {
                fresh.push_back(member);
            }
        }
        if (fresh.empty()) {
            break;
        }
        visited.insert(visited.end(), fresh.begin(), fresh.end());
        node_set next;
        for (IEval* member : fresh) {
            member->collect_affected_targets(next);
        }
        frontier = next.members();
    }
    return visited;
}

// One pending call of walk_dependents (X) or walk_affected (N).
struct walk_frame {
    enum class kind { dependents, affected };
    kind what = kind::dependents;
    IEval* node = nullptr;
    std::size_t next_invalidated = 0;
    std::size_t next_dependent = 0;
    // walk_affected only: its value closure, and whether walk_dependents of
    // the node itself has been started.
    std::vector<IEval*> value_closure;
    bool own_dependents_started = false;
    std::size_t next_value_node = 0;
};

walk_frame dependents_frame(IEval* node)
{
    walk_frame frame;
    frame.what = walk_frame::kind::dependents;
    frame.node = node;
    return frame;
}

walk_frame affected_frame(IEval* node)
{
    walk_frame frame;
    frame.what = walk_frame::kind::affected;
    frame.node = node;
    frame.value_closure = collect_value_closure(node);
    return frame;
}

void run_walks(walk_frame start, node_set& reached)
{
    std::vector<walk_frame> stack;
    stack.push_back(std::move(start));
    while (!stack.empty()) {
        walk_frame& frame = stack.back();
        if (frame.what == walk_frame::kind::dependents) {
            const auto invalidated = frame.node->get_invalidated_nodes();
            if (frame.next_invalidated < invalidated.size()) {
                IEval* next = invalidated[frame.next_invalidated++];
                if (reached.insert(next, node_set::path::value)) {
                    stack.push_back(affected_frame(next));
                }
                continue;
            }
            const auto dependents = frame.node->get_dependents();
            if (frame.next_dependent < dependents.size()) {
                IEval* next = dependents[frame.next_dependent++];
                if (reached.insert(next, node_set::path::dependent)) {
                    stack.push_back(dependents_frame(next));
                }
                continue;
            }
            stack.pop_back();
            continue;
        }
        if (!frame.own_dependents_started) {
            frame.own_dependents_started = true;
            IEval* node = frame.node;
            stack.push_back(dependents_frame(node));
            continue;
        }
        if (frame.next_value_node < frame.value_closure.size()) {
            IEval* next = frame.value_closure[frame.next_value_node++];
            if (reached.insert(next, node_set::path::value)) {
                stack.push_back(dependents_frame(next));
            }
            continue;
        }
        stack.pop_back();
    }
}

} // namespace

std::vector<IEval*> build_change_closure(IEval* node)
{
    node_set reached(node);
    run_walks(dependents_frame(node), reached);
    return reached.members();
}

std::vector<IEval*> build_affected_closure(IEval* node)
{
    node_set reached(node);
    run_walks(affected_frame(node), reached);
    return reached.members();
}

} // namespace GenICam::impl
