// The closures that tell which nodes to invalidate and notify after a node's
// value changed (change list) or after the device signalled an event for it
// (affected list). Both are computed once, after the document is resolved,
// and begin with the node itself. The walks use an explicit work stack, so a
// long chain of links in a hostile document cannot exhaust the call stack.
#pragma once

#include <vector>

namespace GenICam::impl {

class IEval;

/// The node, then everything that reads it or that it invalidates, transitively.
std::vector<IEval*> build_change_closure(IEval* node);
/// The change closure widened by the nodes the node's value is read from or
/// written to (pValue targets, a category's features, ...) and their dependents.
std::vector<IEval*> build_affected_closure(IEval* node);

} // namespace GenICam::impl
