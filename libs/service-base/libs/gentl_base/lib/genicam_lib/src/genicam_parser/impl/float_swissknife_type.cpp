// The SwissKnife node class and its factory row.
#include "genicam_parser/impl/float_swissknife_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/node_factory.h"

namespace GenICam::impl {

namespace {

// Provides a float that is computed from a formula over other nodes and cannot be written. The
// element has to go through do_resolve_references before the first read, because that gives the
// evaluator its formula and variables. Writes, increments and value sets all answer
// not_implemented.
std::unexpected<std::error_code> not_implemented()
{
    return std::unexpected(make_error_code(errors::not_implemented));
}

} // namespace

void float_swissknife_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<float_swissknife_type>(element);
}

float_swissknife_type::float_swissknife_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
{
    set_actual_access_mode(Access_t::RO);
}

void float_swissknife_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    swissknife_.resolve_converter_references(services, element, *this);
}

std::error_code float_swissknife_type::set_val(double, std::uint32_t)
{
    return make_error_code(errors::not_implemented);
}

expected<double> float_swissknife_type::get_val(std::uint32_t flags)
{
    // Must outlive the evaluation below, which may read other nodes for the variables.
    const access_scope access;
    // An evaluation error is returned to the caller in place of a number.
    return converter::float_result(swissknife_.get_value(flags));
}

expected<double> float_swissknife_type::get_inc(std::uint32_t)
{
    return not_implemented();
}

expected<std::vector<double>> float_swissknife_type::get_valid_value_set(std::uint32_t)
{
    return not_implemented();
}

} // namespace GenICam::impl
