// GenICam::impl::IEval: the document-side interface of every parser node.
// The document resolves nodes, builds their invalidation lists and destroys
// them through it; nodes reach one another's dependency lists through it.
// Users of a document never see it (they use INode and the typed interfaces).
#pragma once

#include <span>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class document_services;
class node_set;

class IEval {
public:
    /// Run in place by the document; the memory belongs to the document's arena.
    virtual ~IEval() = default;
    virtual INode* get_inode() = 0;
    /// The common link resolution, run once per node after every node exists.
    virtual void resolve() = 0;
    /// Drops the caches of the event closure, then notifies each of its nodes.
    virtual void invalidate_affected() = 0;
    virtual void build_affected_list() = 0;
    virtual void invalidate_cache() = 0;
    virtual void notify_changed() = 0;
    virtual void add_invalidated_node(INode& node) = 0;
    virtual void add_dependent(INode& node) = 0;
    virtual void build_change_list() = 0;
    virtual std::span<IEval* const> get_dependents() const = 0;
    virtual void add_selecting_node(INode& node) = 0;
    virtual std::span<IEval* const> get_invalidated_nodes() const = 0;
    virtual void on_polled() = 0;
    virtual void collect_affected_targets(node_set& targets) = 0;
    virtual void do_resolve_references(document_services& services, pugi::xml_node element) = 0;
    /// Adds the nodes this node's value is read from or written to.
    virtual void collect_value_links(node_set& targets) = 0;
    virtual std::span<INode* const> get_selected_nodes() const = 0;
    /// The node whose access mode this node reports when it has none of its own.
    virtual INode* get_access_mode_source() const = 0;

protected:
    IEval() = default;
    IEval(const IEval&) = default;
    IEval& operator=(const IEval&) = default;
};

} // namespace GenICam::impl
