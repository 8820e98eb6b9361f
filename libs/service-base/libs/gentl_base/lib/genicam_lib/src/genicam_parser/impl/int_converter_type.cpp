// The IntConverter node class and its factory row.
#include "genicam_parser/impl/int_converter_type.h"

#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_factory.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/value_checks.h"

namespace GenICam::impl {

// Implements an integer node whose value is calculated from another node by a converter. Writes
// pass the access and value checks before the integer is handed over as a tValue; reads convert
// the calculated result back to an integer. The slope is known from construction, but the
// converter's links are set only in do_resolve_references, which therefore has to run before
// values or limits are requested.
void int_converter_type::create(node_builder& builder, pugi::xml_node element)
{
    builder.add_node<int_converter_type>(element);
}

// Only the slope is read here. Links have to wait for resolution, when every node exists.
int_converter_type::int_converter_type(document_services& services, pugi::xml_node element)
    : node_base_impl_dependent_cache(services, element)
    , slope_(get_element_Slope(element))
{
}

void int_converter_type::do_resolve_references(document_services& services, pugi::xml_node element)
{
    converter_.resolve_converter_references(services, element, *this);
    selected_.resolve(*this, services, element);
}

void int_converter_type::collect_value_links(node_set& targets)
{
    // Without a value node the set is left unchanged.
    if (INode* value_node = converter_.value_node()) {
        targets.insert(value_node->get_eval(), node_set::path::value);
    }
}

std::error_code int_converter_type::set_val(std::int64_t value, std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(true, flags)) {
        return denied;
    }
    // FormulaTo of a value outside the range may land on a pValue value that
    // converts back to another one (a one-bit field takes 3 as 1).
    if (const error_value refused = check_int_value(*this, value, flags); refused != errors::success) {
        return refuse_write(describe(), value, refused);
    }
    return converter_.set_value(math_parser::tValue::from_integer(value), flags);
}

expected<std::int64_t> int_converter_type::get_val(std::uint32_t flags)
{
    const access_scope access;
    if (auto denied = check_access(false, flags)) {
        return std::unexpected(denied);
    }
    return converter::integer_result(converter_.get_value(flags));
}

expected<std::int64_t> int_converter_type::get_min(std::uint32_t flags)
{
    // The slope decides which end of the linked range gives the minimum. For a formula 100 - x
    // with x from 0 to 10, the minimum is 90, reached at x = 10 and not at x = 0.
    const access_scope access;
    return converter::saturated_integer_result(converter_.get_min(slope_, flags));
}

expected<std::int64_t> int_converter_type::get_max(std::uint32_t flags)
{
    const access_scope access;
    // Limits use the saturating conversion where get_val uses the plain one: a bound too large for
    // 64 bits is still useful when clamped, but a clamped value would be a wrong reading.
    return converter::saturated_integer_result(converter_.get_max(slope_, flags));
}

bool int_converter_type::has_valid_value_set() const
{
    return has_linked_valid_value_set(*this, converter_.value_node());
}

expected<std::vector<std::int64_t>> int_converter_type::get_valid_value_set(std::uint32_t flags)
{
    auto values = converter_.get_valid_values(flags);
    if (!values) {
        // A failed query returns its error alone, never a partial list.
        return std::unexpected(values.error());
    }
    std::vector<std::int64_t> result;
    // The size is an upper bound. Skipped values shorten the result, and if none has an integer
    // reading the call still succeeds with an empty list.
    result.reserve(values->size());
    for (const math_parser::tValue value : *values) {
        // A value without an integer reading cannot be offered.
        if (auto integer = converter::integer_result(value)) {
            result.push_back(*integer);
        }
    }
    return result;
}

} // namespace GenICam::impl
