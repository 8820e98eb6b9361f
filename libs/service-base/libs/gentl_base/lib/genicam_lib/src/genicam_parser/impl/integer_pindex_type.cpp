// The indexed Integer node.
#include "genicam_parser/impl/integer_pindex_type.h"

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_set.h"

#include <limits>

namespace GenICam::impl {

integer_pIndex_type::integer_pIndex_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    // index_node_ is still null at this point: links to other nodes can be followed only in
    // do_resolve_references.
    parse_integer_element(services, element);
}

void integer_pIndex_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    index_node_ = resolve_pIndex(services, element);
    // Without an index node no entry can ever be chosen, so the limit links and the value table
    // stay unresolved as well. Reads and writes then fail in select_entry.
    if (index_node_ == nullptr) {
        return;
    }
    // A change of the index changes this node's value although no entry was written. Being a
    // dependent of the index puts this node into the index's change closure, so it is invalidated
    // and notified too.
    link_dependent(index_node_);
    resolve_integer_links(services, element);
    values_.resolve_references(services, element, *this, false);
}

void integer_pIndex_type::visit_value_sources(std::uint32_t flags, value_source_visitor& visitor) const
{
    // The index goes first because the second source depends on its value. A visitor that returns
    // false here ends the walk before the index has to be read for the selection.
    if (index_node_ == nullptr || !visitor.visit(*index_node_)) {
        return;
    }
    if (INode* selected = get_indexed_value_node(flags)) {
        visitor.visit(*selected);
    }
}

void integer_pIndex_type::collect_value_links(node_set& targets)
{
    // Neither index nor flags are passed, so the links gathered do not depend on which entry is
    // selected now. Closures built once after load thus stay valid when the index moves.
    values_.collect_links(targets);
}

INode* integer_pIndex_type::get_indexed_value_node(std::uint32_t flags) const
{
    return values_.selected_link(index_node_, flags);
}

expected<std::int64_t> integer_pIndex_type::read_value(std::uint32_t flags)
{
    // The selection and the read use the same flags. A failure to select is returned as it is, not
    // replaced by a value.
    auto entry = values_.select_entry(index_node_, flags);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    if (INode* link = (*entry)->link) {
        return get_eval_val<std::int64_t>(*link, flags);
    }
    return (*entry)->integer_value;
}

std::error_code integer_pIndex_type::write_value(std::int64_t value, std::uint32_t flags)
{
    auto entry = values_.select_entry(index_node_, flags);
    if (!entry) {
        return entry.error();
    }
    if (INode* link = (*entry)->link) {
        return set_eval_val(*link, value, flags);
    }
    // The value is stored in the selected entry itself, so it is found again when the index moves
    // away and back. With 5 stored, writing 7 stores 7 and then notifies; the store comes first so
    // that whoever reads back during the notification gets 7.
    if ((*entry)->integer_value != value) {
        (*entry)->integer_value = value;
        value_changed(false);
    }
    return {};
}

expected<std::int64_t> integer_pIndex_type::default_min(std::uint32_t flags) const
{
    // Null stands for a constant entry and for an unreadable index alike, so a failing index
    // widens the range here and reports no error. A constant entry of 40 gives the lowest 64-bit
    // value, a linked node with Min 0 gives 0.
    INode* node = get_indexed_value_node(flags);
    return node == nullptr ? std::numeric_limits<std::int64_t>::min() : get_min_as<std::int64_t>(*node, flags);
}

expected<std::int64_t> integer_pIndex_type::default_max(std::uint32_t flags) const
{
    INode* node = get_indexed_value_node(flags);
    return node == nullptr ? std::numeric_limits<std::int64_t>::max() : get_max_as<std::int64_t>(*node, flags);
}

expected<std::int64_t> integer_pIndex_type::default_inc(std::uint32_t flags) const
{
    INode* node = get_indexed_value_node(flags);
    return node == nullptr ? expected<std::int64_t>(1) : get_inc_as<std::int64_t>(*node, flags);
}

IntRepresentation_t integer_pIndex_type::get_representation() const
{
    if (auto own = parse_IntRepresentation_t(get_element_text(element(), "Representation"))) {
        return *own;
    }
    // The getter takes no flags, so the index is read with 0. The answer follows the index and may
    // differ from one call to the next. The kind check must precede the static_cast, since an
    // entry may link to a node that is not an IInteger.
    return guarded_query(get_indexed_value_node(0), IntRepresentation_t::PureNumber, [](INode& node) {
        return node.get_interface_kind() == interface_kind::IInteger
                   ? static_cast<IInteger&>(node).get_representation()
                   : IntRepresentation_t::PureNumber;
    });
}

std::string_view integer_pIndex_type::get_unit() const
{
    if (const std::string_view own = get_element_Unit(element()); !own.empty()) {
        return own;
    }
    return guarded_query(get_indexed_value_node(0), std::string_view{}, [](INode& node) {
        return node.get_interface_kind() == interface_kind::IInteger ? static_cast<IInteger&>(node).get_unit()
                                                                     : std::string_view{};
    });
}

} // namespace GenICam::impl
