// GenICam::impl::node_base_impl_readonly: base of nodes that nothing reads as
// a value (Category): no dependents, no cache, no change list.
#pragma once

#include "genicam_parser/impl/node_base_data.h"

namespace GenICam::impl {

class node_base_impl_readonly : public node_base_data {
public:
    node_base_impl_readonly(document_services& services, pugi::xml_node element)
        : node_base_data(services, element)
    {
    }

    void invalidate_cache() override {}
    void add_dependent(INode&) override {}
    void build_change_list() override {}
    std::span<IEval* const> get_dependents() const override { return {}; }

protected:
    ~node_base_impl_readonly() override = default;
};

} // namespace GenICam::impl
