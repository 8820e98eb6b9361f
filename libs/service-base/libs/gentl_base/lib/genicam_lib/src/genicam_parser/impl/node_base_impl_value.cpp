// Dependents, change list, change propagation and polling registration of value nodes.
#include "genicam_parser/impl/node_base_impl_value.h"

#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/evaluation_guard.h"

namespace GenICam::impl {

node_base_impl_value::node_base_impl_value(document_services& services, pugi::xml_node element)
    : node_base_data(services, element)
{
}

void node_base_impl_value::invalidate_cache()
{
    reset_value_cache();
}

void node_base_impl_value::add_dependent(INode& node)
{
    dependents_.insert(node.get_eval());
}

void node_base_impl_value::build_change_list()
{
    (void)services().invalidation_list(this, invalidation_list_kind::change);
}

std::span<IEval* const> node_base_impl_value::get_dependents() const
{
    return dependents_.items();
}

void node_base_impl_value::value_changed(bool keep_own_cache)
{
    // Every cache goes before the first notification, so an observer that
    // reads another node of the list from its callback sees the new value.
    forget_evaluated();
    const auto change_list = services().invalidation_list(this, invalidation_list_kind::change);
    for (IEval* node : change_list) {
        if (!(keep_own_cache && node == this)) {
            node->invalidate_cache();
        }
    }
    for (IEval* node : change_list) {
        node->notify_changed();
    }
}

void node_base_impl_value::register_polling(std::uint64_t interval)
{
    INode* blocker = block_polling_link();
    link_dependent(blocker);
    services().register_polled_node(this, interval, blocker);
}

} // namespace GenICam::impl
