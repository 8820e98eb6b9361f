// The Enumeration node classes and their factory row.
#include "genicam_parser/impl/enumeration_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

namespace GenICam::impl {

// Value is tested first, so an element with both children becomes the Value class. With neither,
// no node is added and nothing is logged.
void create_enumeration_node(node_builder& builder, pugi::xml_node element)
{
    if (find_child(element, "Value")) {
        builder.add_node<enumeration_Value_type>(element);
    } else if (find_child(element, "pValue")) {
        builder.add_node<enumeration_pValue_type>(element);
    }
}

enumeration_Value_type::enumeration_Value_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
{
    create_entries(services, element);
}

void enumeration_Value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // The starting value is parsed here and not in the constructor, so value_ is 0 until
    // resolution and stays 0 when the text does not parse. The remaining links are resolved in
    // both cases.
    if (auto value = parse_int64(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        log_parser_error("{}. Failed to parse 'Value' xml element.", describe());
    }
    resolve_enumeration_links(services, element);
}

std::error_code enumeration_Value_type::write_value(std::int64_t value, std::uint32_t)
{
    if (value != value_) {
        // Stored before the notification, so anything that reads the value in response gets the
        // new one. Writing 2 over 2 skips both steps.
        value_ = value;
        value_changed(false);
    }
    return {};
}

enumeration_pValue_type::enumeration_pValue_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    create_entries(services, element);
}

void enumeration_pValue_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // A name that is not found leaves value_node_ null: the enumeration stays in the document, but
    // its reads and writes return not_implemented.
    value_node_ = services.find_node(get_element_text(element, "pValue"));
    if (value_node_ == nullptr) {
        log_parser_error("{}. Failed to parse/resolve 'pValue' xml element.", describe());
    } else {
        // Makes this node depend on the value node, so that a change there reaches
        // invalidate_cache and drops the kept state.
        link_dependent(value_node_);
    }
    resolve_enumeration_links(services, element);
}

void enumeration_pValue_type::collect_value_links(node_set& targets)
{
    // Resolution may have left the pointer null, in which case there is no value link to report.
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

expected<std::int64_t> enumeration_pValue_type::read_value(std::uint32_t flags) const
{
    if (value_node_ == nullptr) {
        return std::unexpected(make_error_code(errors::not_implemented));
    }
    // Nothing is stored here; each read goes to the value node with the caller's flags.
    return get_eval_val<std::int64_t>(*value_node_, flags);
}

std::error_code enumeration_pValue_type::write_value(std::int64_t value, std::uint32_t flags)
{
    if (value_node_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    // Unlike the Value class, this neither compares with the old value nor calls value_changed;
    // the write is handed on as it is and its error returned.
    return set_eval_val(*value_node_, value, flags);
}

} // namespace GenICam::impl
