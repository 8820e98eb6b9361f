// Dependency walks over invalidated-nodes lists, dependents lists and value
// links. The order of the resulting lists is the order of first reach in the
// recursive definition (walk_dependents / walk_affected); the work stack below
// reproduces that recursion step for step.
#include "genicam_parser/impl/invalidation_walks.h"

#include "genicam_parser/impl/ieval.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_set.h"

#include <algorithm>

namespace GenICam::impl {

namespace {

thread_local closure_scope* current_scope = nullptr;

// Every node of a document is a node_base_data.
std::uint32_t id_of(const IEval* node)
{
    return static_cast<const node_base_data*>(node)->node_id();
}

} // namespace

void closure_scope::marks::start()
{
    if (++epoch == 0) {
        // After 2^32 walks the old marks could match again: clear them once.
        std::fill(epoch_of.begin(), epoch_of.end(), 0);
        epoch = 1;
    }
}

bool closure_scope::marks::mark(std::uint32_t id)
{
    if (id >= epoch_of.size()) {
        epoch_of.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * epoch_of.size()), 0);
    }
    if (epoch_of[id] == epoch) {
        return false;
    }
    epoch_of[id] = epoch;
    return true;
}

closure_scope::closure_scope(std::size_t step_budget)
    : step_budget_(step_budget)
    , outer_(current_scope)
{
    current_scope = this;
}

closure_scope::~closure_scope()
{
    current_scope = outer_;
}

// One closure computation, within the open scope (or a scope of its own).
class closure_walk {
public:
    explicit closure_walk(closure_scope& scope)
        : scope_(scope)
    {
    }

    std::vector<IEval*> change_closure(IEval* node)
    {
        start(node);
        run(dependents_frame(node));
        return std::move(members_);
    }

    std::vector<IEval*> affected_closure(IEval* node)
    {
        start(node);
        run(affected_frame(node));
        return std::move(members_);
    }

private:
    // One pending call of walk_dependents (X) or walk_affected (N).
    struct frame {
        enum class kind { dependents, affected };
        kind what = kind::dependents;
        IEval* node = nullptr;
        std::size_t next_invalidated = 0;
        std::size_t next_dependent = 0;
        // walk_affected only: its value closure, and whether walk_dependents
        // of the node itself has been started.
        const std::vector<IEval*>* value_closure = nullptr;
        bool own_dependents_started = false;
        std::size_t next_value_node = 0;
    };

    /// The reached set starts as the node with both flags set.
    void start(IEval* node)
    {
        scope_.reached_by_value_.start();
        scope_.reached_as_dependent_.start();
        members_.clear();
        members_.push_back(node);
        scope_.reached_by_value_.mark(id_of(node));
        scope_.reached_as_dependent_.mark(id_of(node));
    }

    /// True when the flag of that path was newly set; a new node joins the members.
    bool reach(IEval* node, node_set::path path)
    {
        const std::uint32_t id = id_of(node);
        const bool known = scope_.reached_by_value_.is_marked(id) || scope_.reached_as_dependent_.is_marked(id);
        auto& marks = path == node_set::path::value ? scope_.reached_by_value_ : scope_.reached_as_dependent_;
        if (!marks.mark(id)) {
            return false;
        }
        if (!known) {
            members_.push_back(node);
        }
        return true;
    }

    bool step()
    {
        if (scope_.exhausted()) {
            return false;
        }
        ++scope_.steps_;
        return true;
    }

    // The nodes the targets of a node reach through value links and
    // invalidated lists, breadth first, each once. It depends only on the
    // resolved links, so it is computed once per node and scope.
    const std::vector<IEval*>& value_closure(IEval* node)
    {
        const std::uint32_t id = id_of(node);
        auto& slots = scope_.value_closure_slot_;
        if (id >= slots.size()) {
            slots.resize(std::max<std::size_t>(std::size_t{id} + 1, 2 * slots.size()), 0);
        }
        if (slots[id] != 0) {
            return scope_.value_closures_[slots[id] - 1];
        }
        std::vector<IEval*>& visited = scope_.value_closures_.emplace_back();
        slots[id] = static_cast<std::uint32_t>(scope_.value_closures_.size());
        auto& seen = scope_.seen_;
        seen.start();
        node_set first;
        node->collect_affected_targets(first);
        std::vector<IEval*> frontier = first.members();
        std::vector<IEval*> fresh;
        while (!frontier.empty() && step()) {
            fresh.clear();
            for (IEval* member : frontier) {
                if (seen.mark(id_of(member))) {
                    fresh.push_back(member);
                }
            }
            visited.insert(visited.end(), fresh.begin(), fresh.end());
            node_set next;
            for (IEval* member : fresh) {
                if (!step()) {
                    break;
                }
                member->collect_affected_targets(next);
            }
            frontier = next.members();
        }
        return visited;
    }

    frame dependents_frame(IEval* node)
    {
        frame result;
        result.node = node;
        return result;
    }

    frame affected_frame(IEval* node)
    {
        frame result;
        result.what = frame::kind::affected;
        result.node = node;
        result.value_closure = &value_closure(node);
        return result;
    }

    void run(frame start)
    {
        std::vector<frame> stack;
        stack.push_back(start);
        while (!stack.empty() && step()) {
            frame& top = stack.back();
            if (top.what == frame::kind::dependents) {
                const auto invalidated = top.node->get_invalidated_nodes();
                if (top.next_invalidated < invalidated.size()) {
                    IEval* next = invalidated[top.next_invalidated++];
                    if (reach(next, node_set::path::value)) {
                        stack.push_back(affected_frame(next));
                    }
                    continue;
                }
                const auto dependents = top.node->get_dependents();
                if (top.next_dependent < dependents.size()) {
                    IEval* next = dependents[top.next_dependent++];
                    if (reach(next, node_set::path::dependent)) {
                        stack.push_back(dependents_frame(next));
                    }
                    continue;
                }
                stack.pop_back();
                continue;
            }
            if (!top.own_dependents_started) {
                top.own_dependents_started = true;
                IEval* node = top.node;
                stack.push_back(dependents_frame(node));
                continue;
            }
            if (top.next_value_node < top.value_closure->size()) {
                IEval* next = (*top.value_closure)[top.next_value_node++];
                if (reach(next, node_set::path::value)) {
                    stack.push_back(dependents_frame(next));
                }
                continue;
            }
            stack.pop_back();
        }
    }

    closure_scope& scope_;
    std::vector<IEval*> members_;
};

std::vector<IEval*> build_change_closure(IEval* node)
{
    if (current_scope != nullptr) {
        return closure_walk(*current_scope).change_closure(node);
    }
    closure_scope own;
    return closure_walk(own).change_closure(node);
}

std::vector<IEval*> build_affected_closure(IEval* node)
{
    if (current_scope != nullptr) {
        return closure_walk(*current_scope).affected_closure(node);
    }
    closure_scope own;
    return closure_walk(own).affected_closure(node);
}

} // namespace GenICam::impl
