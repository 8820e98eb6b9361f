// Dependents list of nodes whose value comes from other nodes.
#include "genicam_parser/impl/node_base_impl_dependent_cache.h"

namespace GenICam::impl {

node_base_impl_dependent_cache::node_base_impl_dependent_cache(document_services& services,
                                                               pugi::xml_node element)
    : node_base_data(services, element)
{
}

void node_base_impl_dependent_cache::add_dependent(INode& node)
{
    dependents_.insert(node.get_eval());
}

std::span<IEval* const> node_base_impl_dependent_cache::get_dependents() const
{
    return dependents_.items();
}

} // namespace GenICam::impl
