// The Boolean node classes and their factory row.
#include "genicam_parser/impl/boolean_nodes.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/enum_parsers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/link_resolution.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"

namespace GenICam::impl {

// Chooses a class for a boolean feature and translates between true or false and the integer that
// stands for it. Both classes share the same mapping: writing turns the bool into an integer,
// reading compares the integer with the two mapped values. One class keeps that integer itself,
// the other reads and writes it through a linked node found during reference resolution.
// Resolution therefore has to run before values are read or written.
void create_boolean_node(node_builder& builder, pugi::xml_node element)
{
    if (find_child(element, "pValue")) {
        builder.add_node<boolean_pValue_type>(element);
    } else if (find_child(element, "Value")) {
        builder.add_node<boolean_Value_type>(element);
    }
}

// Each side falls back separately: OnValue 5 with an OffValue that does not parse maps true to 5
// and false to 0.
boolean_mapping::boolean_mapping(const pugi::xml_node& element)
    : on_value(parse_int64(get_element_text(element, "OnValue")).value_or(1))
    , off_value(parse_int64(get_element_text(element, "OffValue")).value_or(0))
{
}

// --- Value ----------------------------------------------------------------

boolean_Value_type::boolean_Value_type(document_services& services, pugi::xml_node element)
    : node_base_impl_value(services, element)
    , implement_inode_boolean(element)
{
}

void boolean_Value_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    auto value = parse_bool(get_element_text(element, "Value"));
    if (!value) {
        log_parser_error("{}. Failed to parse or resolve 'Value' xml element.", describe());
        return;
    }
    // The mapped integer is stored, not 0 or 1, because get_val compares value_ with the mapping;
    // with OnValue 5, true is kept as 5.
    value_ = integer_of(*value);
    resolve_selected(services, element);
}

expected<bool> boolean_Value_type::get_val(std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    // OnValue is tested first, so a mapping with two equal integers reads as true.
    if (value_ == mapping().on_value) {
        return true;
    }
    if (value_ == mapping().off_value) {
        return false;
    }
    log_parser_error("{}. Invalid floating_value contents={}.", describe(), value_);
    return value_ != 0;
}

std::error_code boolean_Value_type::set_val(bool value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    const std::int64_t stored = integer_of(value);
    if (stored != value_) {
        // Stored before value_changed runs, so that a read made from there already gets the new
        // value.
        value_ = stored;
        value_changed(false);
    }
    return {};
}

// --- pValue ---------------------------------------------------------------

boolean_pValue_type::boolean_pValue_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
    , implement_inode_boolean(element)
{
}

void boolean_pValue_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // An unresolved link is logged but the node stays; value_node_ is then null, which is why the
    // methods below test it before use.
    value_node_ = find_linked_node(services, element, "pValue");
    if (value_node_ != nullptr) {
        link_dependent(value_node_);
    } else {
        log_parser_error("{}. Failed to parse or resolve 'pValue' xml element.", describe());
    }
    resolve_selected(services, element);
}

void boolean_pValue_type::collect_value_links(node_set& targets)
{
    if (value_node_ != nullptr) {
        targets.insert(value_node_->get_eval(), node_set::path::value);
    }
}

expected<bool> boolean_pValue_type::get_val(std::uint32_t flags)
{
    const access_scope access;
    // Access is checked before the link, so a denied read reports the denial even when pValue did
    // not resolve.
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    if (value_node_ == nullptr) {
        return std::unexpected(make_error_code(errors::invalid_document));
    }
    auto value = get_eval_val<std::int64_t>(*value_node_, flags);
    if (!value) {
        return std::unexpected(value.error());
    }
    if (*value == mapping().on_value) {
        return true;
    }
    if (*value == mapping().off_value) {
        return false;
    }
    log_parser_error("{}. Invalid value for boolean of: '{}' .", describe(), *value);
    // An integer outside the mapping is logged but still gives a result: with OnValue 1 and
    // OffValue 0, a linked value of 7 reads as true.
    return *value != 0;
}

std::error_code boolean_pValue_type::set_val(bool value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    if (value_node_ == nullptr) {
        return make_error_code(errors::invalid_document);
    }
    // Nothing is compared or kept here, unlike in the Value class: the mapped integer goes to the
    // linked node and the outcome of that write is returned.
    return set_eval_val(*value_node_, integer_of(value), flags);
}

} // namespace GenICam::impl
