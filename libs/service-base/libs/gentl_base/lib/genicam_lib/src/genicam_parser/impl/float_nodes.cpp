// The Float node classes and their factory row.
#include "genicam_parser/impl/float_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/float_pindex_type.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/value_parsers.h"

namespace GenICam::impl {

// Chooses the class for a float element from its children and implements the three classes: a
// fixed value, a value stored in the node and a value forwarded to a linked node. Value is tested
// before pIndex, and pIndex before pValue, so an element carrying several takes the first of
// these; one with none creates nothing. The classes get their value or link in
// do_resolve_references, which has to run before they are read or written. The stored value
// notifies on a real change, while the forwarding class keeps only a pointer and passes each
// request on with the caller's flags.
void create_float_node(node_builder& builder, pugi::xml_node element)
{
    if (find_child(element, "Value")) {
        // Only a parsed RO selects the constant class; anything else gives the writable one.
        if (parse_Access_t(get_element_text(element, "ImposedAccessMode")) == Access_t::RO) {
            builder.add_node<float_constant_value_type>(element);
        } else {
            builder.add_node<float_floating_value_type>(element);
        }
    } else if (find_child(element, "pIndex")) {
        builder.add_node<float_pIndex_type>(element);
    } else if (find_child(element, "pValue")) {
        builder.add_node<float_pValue_type>(element);
    }
}

// --- constant -------------------------------------------------------------

void float_constant_value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_float_links(services, element);
    if (auto value = parse_double(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        // The node stays usable after this: it keeps its initial value of 0.0.
        log_parser_error("{}. Failed to parse 'Value' xml element.", describe());
    }
}

std::error_code float_constant_value_type::set_val(double, std::uint32_t)
{
    // The override refuses before looking at the value or the flags, so the number loaded from the
    // element stays for the node's lifetime.
    return make_error_code(errors::access_denied);
}

std::error_code float_constant_value_type::write_value(double, std::uint32_t)
{
    return make_error_code(errors::access_denied);
}

expected<double> float_constant_value_type::default_inc(std::uint32_t) const
{
    return fail(errors::not_implemented);
}

// --- floating -------------------------------------------------------------

void float_floating_value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_float_links(services, element);
    if (auto value = parse_double(get_element_text(element, "Value"))) {
        value_ = *value;
    } else {
        log_parser_error("{}. Failed to parse or resolve 'Value' xml element.", describe());
    }
}

std::error_code float_floating_value_type::write_value(double value, std::uint32_t)
{
    // The comparison is exact. Holding 1.5, a write of 1.5 succeeds silently, while 1.6 is stored
    // first and then announced, so a reader reacting to the notification sees the new value.
    if (value != value_) {
        value_ = value;
        value_changed(false);
    }
    return {};
}

expected<double> float_floating_value_type::default_inc(std::uint32_t) const
{
    return fail(errors::not_implemented);
}

// --- pValue ---------------------------------------------------------------

void float_pValue_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    resolve_float_links(services, element);
    value_node_ = services.find_node(get_element_text(element, "pValue"));
    if (value_node_ == nullptr) {
        // The node remains with a null link, which the read, write and limit methods below each
        // answer with not_implemented.
        log_parser_error("{}. Failed to parse or resolve 'pValue' xml element.", describe());
        return;
    }
    link_dependent(value_node_);
}

void float_pValue_type::collect_value_links(node_set& targets)
{
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

expected<double> float_pValue_type::read_value(std::uint32_t flags) const
{
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_eval_val<double>(*value_node_, flags);
}

std::error_code float_pValue_type::write_value(double value, std::uint32_t flags)
{
    if (value_node_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    // Nothing is stored here, so unlike float_floating_value_type this method does not call
    // value_changed itself.
    return set_eval_val(*value_node_, value, flags);
}

expected<double> float_pValue_type::default_min(std::uint32_t flags) const
{
    // The limits come from the target at each call, converted to double, instead of the full
    // double range that the other two classes report.
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_min_as<double>(*value_node_, flags);
}

expected<double> float_pValue_type::default_max(std::uint32_t flags) const
{
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_max_as<double>(*value_node_, flags);
}

expected<double> float_pValue_type::default_inc(std::uint32_t flags) const
{
    return value_node_ == nullptr ? fail(errors::not_implemented) : get_inc_as<double>(*value_node_, flags);
}

} // namespace GenICam::impl
