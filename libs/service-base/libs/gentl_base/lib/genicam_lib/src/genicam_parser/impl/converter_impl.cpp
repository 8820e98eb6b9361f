// The converter part of Converter and IntConverter nodes: resolution, reads
// and writes through the pValue, and the range derived from the pValue's.
#include "genicam_parser/impl/converter_impl.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/impl/formula_name_lookup.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/parser_log.h"

#include <pugixml.hpp>

#include <limits>

namespace GenICam::impl::converter {

namespace {

// Runs the two formulas that stand between a converter and its pValue. Resolution must come first:
// it sets the link and the compiled formulas, and until they are there, reads, writes and single
// conversions answer not_implemented. Values read pass through formula_from_, values written
// through formula_to_, both run by the shared variables_. Limits take a path of their own through
// convert_limit, which saturates, and the slope decides which end of the pValue's range feeds
// which end of the converter's.
enum class extreme { lowest, highest };

math_parser::tValue whole_range(extreme which, bool integer_formula)
{
    if (integer_formula) {
        return math_parser::tValue::from_integer(which == extreme::lowest ? std::numeric_limits<std::int64_t>::min()
                                                                          : std::numeric_limits<std::int64_t>::max());
    }
    // lowest() is needed because min() of a double is the smallest positive normal number, which
    // would shut out zero and everything negative.
    return math_parser::tValue::from_double(which == extreme::lowest ? std::numeric_limits<double>::lowest()
                                                                     : std::numeric_limits<double>::max());
}

// Two integers compare as integers, anything else as doubles; a NaN never compares.
bool less(math_parser::tValue left, math_parser::tValue right)
{
    // As doubles, large neighbours would look equal: 9007199254740993 and 9007199254740992 convert
    // to the same double.
    if (left.is_integer && right.is_integer) {
        return left.integer() < right.integer();
    }
    return left.to_double() < right.to_double();
}

} // namespace

void converter_impl::resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                                  node_base_data& owner)
{
    const node_description name = owner.describe();
    value_node_ = services.find_node(get_element_text(element, "pValue"));
    if (value_node_ == nullptr) {
        log_parser_error("{}. Failed due to missing pValue element.", name);
        return;
    }
    // The link is made before the formulas are looked at, so it stands even when one of them is
    // missing or does not compile.
    owner.link_dependent(value_node_);
    const std::string_view from_text = get_element_text(element, "FormulaFrom");
    if (from_text.empty()) {
        log_parser_error("{}. Failed due to empty FormulaFrom expression.", name);
        return;
    }
    // An empty FormulaTo stops resolution before FormulaFrom is compiled, so the node can then
    // neither be read nor written.
    const std::string_view to_text = get_element_text(element, "FormulaTo");
    if (to_text.empty()) {
        log_parser_error("{}. Failed due to empty FormulaTo expression.", name);
        return;
    }
    // Both formulas are compiled against this one lookup, so the names have to be in place before
    // the first compile.
    formula_name_lookup lookup(true);
    build_formula_name_lookup(lookup, services, element, variables_.integer_formula());
    variables_.resolve_converter_references(services, element, owner, lookup);
    auto from_program =
        compile_formula(from_text, lookup, variables_.integer_formula(), name, services.get_memory_resource());
    if (!from_program) {
        log_parser_error("{}. failed to evaluate '{}'.", name, from_text);
        return;
    }
    // Stored before FormulaTo is compiled: if that compile fails, the converter can still be read
    // and give its range, and only set_value answers not_implemented.
    formula_from_ = std::move(*from_program);
    auto to_program =
        compile_formula(to_text, lookup, variables_.integer_formula(), name, services.get_memory_resource());
    if (!to_program) {
        log_parser_error("{}. failed to evaluate '{}'.", name, to_text);
        return;
    }
    formula_to_ = std::move(*to_program);
}

expected<math_parser::tValue> converter_impl::get_value(std::uint32_t flags) const
{
    if (formula_from_.empty() || value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    auto value = get_eval_val<math_parser::tValue>(*value_node_, flags);
    if (!value) {
        return value;
    }
    // The pValue may deliver the other number kind, such as a Float under an integer formula, so
    // the value is brought to the formula's kind before it becomes the argument.
    auto argument = to_formula_kind(*value, variables_.integer_formula());
    if (!argument) {
        return argument;
    }
    return variables_.exec_formula(formula_from_, flags, *argument);
}

std::error_code converter_impl::set_value(math_parser::tValue value, std::uint32_t flags) const
{
    if (formula_to_.empty() || value_node_ == nullptr) {
        return make_error_code(errors::not_implemented);
    }
    // The written value goes into the formula as it comes, without the to_formula_kind step of the
    // reading paths. If the formula fails, its error is returned before the pValue is touched.
    auto written = variables_.exec_formula(formula_to_, flags, value);
    if (!written) {
        return written.error();
    }
    return set_eval_val(*value_node_, *written, flags);
}

expected<math_parser::tValue> converter_impl::convert_from(math_parser::tValue value, std::uint32_t flags) const
{
    if (formula_from_.empty() || value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    // The value read here is dropped, since the argument is the caller's. The read happens on each
    // call, so get_valid_values asks the pValue ten times for ten valid values.
    if (auto current = get_eval_val<math_parser::tValue>(*value_node_, flags); !current) {
        return current;
    }
    auto argument = to_formula_kind(value, variables_.integer_formula());
    if (!argument) {
        return argument;
    }
    return variables_.exec_formula(formula_from_, flags, *argument);
}

expected<math_parser::tValue> converter_impl::convert_limit(math_parser::tValue limit, std::uint32_t flags) const
{
    if (formula_from_.empty() || value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    if (auto current = get_eval_val<math_parser::tValue>(*value_node_, flags); !current) {
        return current;
    }
    // A Float pValue's limit beyond the integers (-DBL_MAX) stands for their end.
    if (variables_.integer_formula() && !limit.is_integer) {
        // Only a double limit under an integer formula comes here; -DBL_MAX, for example, becomes
        // INT64_MIN instead of failing the conversion below.
        auto saturated = saturated_integer_result(limit);
        if (!saturated) {
            return std::unexpected(saturated.error());
        }
        limit = math_parser::tValue::from_integer(*saturated);
    }
    auto argument = to_formula_kind(limit, variables_.integer_formula());
    if (!argument) {
        return argument;
    }
    // Only limits ask for saturation; get_value and convert_from leave exec_formula at its default
    // overflow handling.
    return variables_.exec_formula(formula_from_, flags, *argument, math_parser::integer_overflow::saturate);
}

expected<math_parser::tValue> converter_impl::convert_pvalue_min(std::uint32_t flags) const
{
    // Only the link is checked here because it is used at once; convert_limit checks the formula.
    if (value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    auto minimum = get_min_as<math_parser::tValue>(*value_node_, flags);
    if (!minimum) {
        return minimum;
    }
    return convert_limit(*minimum, flags);
}

expected<math_parser::tValue> converter_impl::convert_pvalue_max(std::uint32_t flags) const
{
    if (value_node_ == nullptr) {
        return fail(errors::not_implemented);
    }
    auto maximum = get_max_as<math_parser::tValue>(*value_node_, flags);
    if (!maximum) {
        return maximum;
    }
    return convert_limit(*maximum, flags);
}

expected<math_parser::tValue> converter_impl::get_min(Slope_t slope, std::uint32_t flags) const
{
    switch (slope) {
    case Slope_t::Increasing:
        return convert_pvalue_min(flags);
    // A falling formula swaps the ends: "100 - FROM" over a pValue range of 0 to 30 has its
    // minimum at the pValue's maximum, 100 - 30 = 70.
    case Slope_t::Decreasing:
        return convert_pvalue_max(flags);
    // The images of the ends say nothing about a curve that turns in between: "FROM * FROM" over
    // -5 to 5 gives 25 at both ends but 0 in the middle. The pValue is not asked at all.
    case Slope_t::Varying:
        return whole_range(extreme::lowest, variables_.integer_formula());
    // With no direction given, both ends are converted and the smaller image wins, so a failure at
    // either end fails the whole call. "100 - FROM" over 0 to 30 gives 100 and 70, hence 70.
    default: {
        auto from_min = convert_pvalue_min(flags);
        if (!from_min) {
            return from_min;
        }
        auto from_max = convert_pvalue_max(flags);
        if (!from_max) {
            return from_max;
        }
        return less(*from_min, *from_max) ? *from_min : *from_max;
    }
    }
}

expected<math_parser::tValue> converter_impl::get_max(Slope_t slope, std::uint32_t flags) const
{
    switch (slope) {
    case Slope_t::Increasing:
        return convert_pvalue_max(flags);
    case Slope_t::Decreasing:
        return convert_pvalue_min(flags);
    case Slope_t::Varying:
        return whole_range(extreme::highest, variables_.integer_formula());
    default: {
        auto from_min = convert_pvalue_min(flags);
        if (!from_min) {
            return from_min;
        }
        auto from_max = convert_pvalue_max(flags);
        if (!from_max) {
            return from_max;
        }
        // The operands are swapped against get_min, so equal images or a NaN select the image of
        // the pValue's maximum in both methods.
        return less(*from_max, *from_min) ? *from_min : *from_max;
    }
    }
}

expected<std::vector<math_parser::tValue>> converter_impl::get_valid_values(std::uint32_t flags) const
{
    if (value_node_ == nullptr || value_node_->get_interface_kind() != interface_kind::IInteger) {
        return fail(errors::not_implemented);
    }
    // The cast relies on the interface kind checked above; keep that check in front of it.
    auto& linked = static_cast<IInteger&>(*value_node_);
    if (!linked.has_valid_value_set()) {
        return fail(errors::not_implemented);
    }
    auto values = linked.get_valid_value_set(flags);
    if (!values) {
        return std::unexpected(values.error());
    }
    std::vector<math_parser::tValue> converted;
    converted.reserve(values->size());
    // Results keep the order of the pValue's set and are not made unique: "FROM * FROM" over -2
    // and 2 yields 4 twice. If no value converts, the answer is an empty list, not an error.
    for (const std::int64_t value : *values) {
        if (auto result = convert_from(math_parser::tValue::from_integer(value), flags)) {
            converted.push_back(*result);
        }
    }
    return converted;
}

} // namespace GenICam::impl::converter
