// GenICam::impl::node_base_impl_value: base of the nodes that own or read a
// value of their own (registers, writable Integer and Float, Enumeration,
// Boolean and Command with a Value, Port, String, the pIndex nodes). It keeps
// the nodes that read this one; the list of nodes to invalidate and notify
// after its value changes is kept by the document, built on the first change.
#pragma once

#include "genicam_parser/impl/node_base_data.h"

#include <cstdint>

namespace GenICam::impl {

class node_base_impl_value : public node_base_data {
public:
    node_base_impl_value(document_services& services, pugi::xml_node element);

    void invalidate_cache() override;
    void add_dependent(INode& node) override;
    void build_change_list() override;
    std::span<IEval* const> get_dependents() const override;

    /// Drops the class's own cached value; nothing by default.
    virtual void reset_value_cache() {}

    /// Invalidates the change list (this node's own cache too unless
    /// keep_own_cache, as after a register write that updated it), then
    /// notifies every node of the list, this one first.
    void value_changed(bool keep_own_cache);
    /// Puts the node on the document's polling list; resolution time only.
    void register_polling(std::uint64_t interval);

protected:
    ~node_base_impl_value() override = default;

private:
    small_ordered_set<IEval*, 8> dependents_;
};

} // namespace GenICam::impl
