// The IntSwissKnife node class and its factory row.
#include "genicam_parser/impl/int_swissknife_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/node_factory.h"

namespace GenICam::impl {

// Offers a formula's result as a read-only integer: resolving references prepares the swissknife_
// evaluator, and each later get_val asks it for the value and turns that into an integer, while
// writes fail with not_implemented.
void int_swissknife_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<int_swissknife_type>(element);
}

int_swissknife_type::int_swissknife_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    set_actual_access_mode(Access_t::RO);
}

void int_swissknife_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    // Has to run before the first get_val, since the formula's variables are bound to their nodes
    // here.
    swissknife_.resolve_converter_references(services, element, *this);
    selected_.resolve(*this, services, element);
}

std::error_code int_swissknife_type::set_val(std::int64_t, std::uint32_t)
{
    return make_error_code(errors::not_implemented);
}

expected<std::int64_t> int_swissknife_type::get_val(std::uint32_t flags)
{
    const access_scope access;
    // An evaluation error travels through integer_result to the caller.
    return converter::integer_result(swissknife_.get_value(flags));
}

expected<std::vector<std::int64_t>> int_swissknife_type::get_valid_value_set(std::uint32_t)
{
    return std::unexpected(make_error_code(errors::not_implemented));
}

} // namespace GenICam::impl
