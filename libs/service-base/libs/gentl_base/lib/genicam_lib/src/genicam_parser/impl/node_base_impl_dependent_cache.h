// GenICam::impl::node_base_impl_dependent_cache: base of the nodes whose value
// comes from other nodes (pValue nodes, constants, converters, swiss knives,
// enumeration entries). They keep their readers but no change list: a change
// reaches them through the lists of the nodes they read.
#pragma once

#include "genicam_parser/impl/node_base_data.h"

namespace GenICam::impl {

class node_base_impl_dependent_cache : public node_base_data {
public:
    node_base_impl_dependent_cache(document_services& services, pugi::xml_node element);

    void invalidate_cache() override {}
    void add_dependent(INode& node) override;
    void build_change_list() override {}
    std::span<IEval* const> get_dependents() const override;

protected:
    ~node_base_impl_dependent_cache() override = default;

private:
    small_ordered_set<IEval*, 8> dependents_;
};

} // namespace GenICam::impl
