// The Converter node class and its factory row.
#include "genicam_parser/impl/float_converter_type.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/value_checks.h"

#include <cmath>

namespace GenICam::impl {

// Presents a linked node's value as a float by delegating the computation to converter_, whose
// tValue results are turned into doubles here. References are resolved after construction, and the
// value node may be absent, so the methods that use it directly test for null. Reads and writes
// check access before the converter runs, and a write must also pass the float check.
void float_converter_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<float_converter_type>(element);
}

float_converter_type::float_converter_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
    , slope_(get_element_Slope(element))
{
}

// Separate from the constructor, which reads only the element itself; converter_ gets its linked
// nodes here.
void float_converter_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    converter_.resolve_converter_references(services, element, *this);
}

void float_converter_type::collect_value_links(node_set& targets)
{
    if (INode* value_node = converter_.value_node()) {
        targets.insert(value_node->get_eval(), node_set::path::value);
    }
}

std::error_code float_converter_type::set_val(double value, std::uint32_t flags)
{
    // Opened before the checks so that they and the conversion share one memo and one evaluation
    // budget.
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // Both refusals return before converter_.set_value, so a rejected value never reaches the
    // linked node.
    if (const error_value refused = check_float_write(*this, flags, value); refused != errors::success) {
        return refuse_write(describe(), value, refused);
    }
    return converter_.set_value(math_parser::tValue::from_double(value), flags);
}

expected<double> float_converter_type::get_val(std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    return converter::float_result(converter_.get_value(flags));
}

expected<double> float_converter_type::get_min(std::uint32_t flags)
{
    const access_scope access;
    // The slope read at construction goes along with the query, since a falling conversion swaps
    // the ends: with y = -x, the smallest result comes from the largest input.
    return converter::float_result(converter_.get_min(slope_, flags));
}

expected<double> float_converter_type::get_max(std::uint32_t flags)
{
    const access_scope access;
    return converter::float_result(converter_.get_max(slope_, flags));
}

expected<double> float_converter_type::get_inc(std::uint32_t flags)
{
    INode* value_node = converter_.value_node();
    // Without a linear conversion equal steps of the value node need not give equal steps here, so
    // no single increment exists.
    if (value_node == nullptr || get_element_IsLinear(element()) != YesNo_t::Yes) {
        return std::unexpected(make_error_code(errors::not_implemented));
    }
    // A linear conversion maps one step of the pValue to one step here: the
    // distance between the images of 0 and of the pValue's increment.
    auto raw_inc = get_inc_as<math_parser::tValue>(*value_node, flags);
    if (!raw_inc) {
        return std::unexpected(raw_inc.error());
    }
    // For y = 2x + 10 and an increment of 3 the images are 16 and 10, so the step is 6;
    // subtracting the image of 0 removes the offset.
    auto step_end = converter::float_result(converter_.convert_from(*raw_inc, flags));
    if (!step_end) {
        return step_end;
    }
    auto step_start = converter::float_result(converter_.convert_from(math_parser::tValue::from_integer(0), flags));
    if (!step_start) {
        return step_start;
    }
    // The absolute value keeps the step positive for a falling conversion: y = -2x + 10 gives 4
    // and 10, again 6.
    return std::fabs(*step_end - *step_start);
}

bool float_converter_type::has_valid_value_set() const
{
    return has_linked_valid_value_set(*this, converter_.value_node());
}

expected<std::vector<double>> float_converter_type::get_valid_value_set(std::uint32_t flags)
{
    auto values = converter_.get_valid_values(flags);
    if (!values) {
        return std::unexpected(values.error());
    }
    // Keeps the order in which the converter delivers the values; nothing is sorted or merged
    // here.
    std::vector<double> result;
    result.reserve(values->size());
    for (const math_parser::tValue value : *values) {
        result.push_back(value.to_double());
    }
    return result;
}

} // namespace GenICam::impl
