// Limits and valid value sets read through a link.
#include "genicam_parser/impl/linked_limits.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/ifloat.h"
#include "genicam_parser/iinteger.h"
#include "genicam_parser/impl/evaluation_guard.h"
#include "genicam_parser/impl/failure.h"
#include "genicam_parser/math_parser/operators.h"

#include <type_traits>

namespace GenICam::impl {

namespace {

// Reads Min, Max, Inc and valid value sets from Integer and Float nodes and converts them to the
// type the caller wants. The three limit getters share read_limit, which looks for a remembered
// answer, then enters an evaluation guard, asks the node and remembers the reply. The reply is
// held as a tValue in the node's own kind and converted to T only on the way out, so one
// remembered answer serves callers with different T. The value set functions do not use that
// memory: they fetch the linked list and keep what lies within the calling node's own Min and Max.
enum class limit { min, max, inc };

template <typename T>
expected<T> convert_integer(std::int64_t value)
{
    if constexpr (std::is_same_v<T, double>) {
        // Integers beyond 2^53 may lose their low bits here: 9007199254740993 becomes
        // 9007199254740992.
        return static_cast<double>(value);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return value;
    } else {
        return math_parser::tValue::from_integer(value);
    }
}

template <typename T>
expected<T> convert_double(double value)
{
    if constexpr (std::is_same_v<T, double>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        // A limit such as 1e300 has no 64-bit integer form, so an integer caller gets out_of_range
        // instead of a cut-off number.
        if (auto integer = math_parser::round_to_int64(value)) {
            return *integer;
        }
        return fail(errors::out_of_range);
    } else {
        return math_parser::tValue::from_double(value);
    }
}

// The reported interface kind alone decides the static_cast, so a kind must be handled here only
// if its nodes really implement that interface.
expected<math_parser::tValue> read_limit_answer(INode& node, limit which, std::uint32_t flags)
{
    switch (node.get_interface_kind()) {
    case interface_kind::IInteger: {
        auto& integer = static_cast<IInteger&>(node);
        auto value = which == limit::min   ? integer.get_min(flags)
                     : which == limit::max ? integer.get_max(flags)
                                           : integer.get_inc(flags);
        return convert<math_parser::tValue>(value, math_parser::tValue::from_integer);
    }
    case interface_kind::IFloat: {
        auto& floating = static_cast<IFloat&>(node);
        auto value = which == limit::min   ? floating.get_min(flags)
                     : which == limit::max ? floating.get_max(flags)
                                           : floating.get_inc(flags);
        return convert<math_parser::tValue>(value, math_parser::tValue::from_double);
    }
    default:
        return fail(errors::not_implemented);
    }
}

// Gives each limit its own key in the memory of evaluated answers, so that a remembered Min cannot
// answer a question for Max or Inc.
evaluated_query query_of(limit which)
{
    return which == limit::min ? evaluated_query::min : which == limit::max ? evaluated_query::max : evaluated_query::inc;
}

template <typename T>
expected<T> from_limit_answer(const expected<math_parser::tValue>& answer)
{
    if (!answer) {
        return std::unexpected(answer.error());
    }
    // The kind flag must be checked before the number is taken out. An integer Max of 255 read as
    // double gives 255.0, while a float Max read as std::int64_t goes through rounding and can
    // fail.
    return answer->is_integer ? convert_integer<T>(answer->integer()) : convert_double<T>(answer->floating());
}

template <typename T>
expected<T> read_limit(INode& node, limit which, std::uint32_t flags)
{
    // A remembered answer is returned before the guard is entered, so nodes shared by several
    // formulas are not evaluated again.
    if (const auto* known = recall_evaluated(node, flags, query_of(which))) {
        return from_limit_answer<T>(*known);
    }
    const evaluation_guard guard(node, evaluation_guard::access::read);
    if (!guard.entered()) {
        // This refusal is not remembered: it depends on the path that led here, and the same node
        // may be readable when reached another way.
        return fail(errors::invalid_document);
    }
    const auto answer = read_limit_answer(node, which, flags);
    // The answer is handed over before conversion and with its error, if any. An out_of_range from
    // converting to T therefore stays with this caller and does not spoil the answer for one that
    // asks for double.
    remember_evaluated(node, flags, query_of(which), answer);
    return from_limit_answer<T>(answer);
}

// The linked list as doubles, whatever the linked kind.
expected<std::vector<double>> linked_values_as_double(INode& linked, std::uint32_t flags)
{
    if (linked.get_interface_kind() == interface_kind::IFloat) {
        return static_cast<IFloat&>(linked).get_valid_value_set(flags);
    }
    // Anything that is not IFloat is cast to IInteger, so callers must have checked
    // has_value_set_kind first.
    return convert<std::vector<double>>(static_cast<IInteger&>(linked).get_valid_value_set(flags),
                                        [](const std::vector<std::int64_t>& integers) {
                                            return std::vector<double>(integers.begin(), integers.end());
                                        });
}

// Guards the casts in both get_linked_valid_value_set overloads; a null link fails here too and
// ends as not_implemented.
bool has_value_set_kind(const INode* linked)
{
    return linked != nullptr && (linked->get_interface_kind() == interface_kind::IFloat ||
                                 linked->get_interface_kind() == interface_kind::IInteger);
}

} // namespace

template <typename T>
expected<T> get_min_as(INode& node, std::uint32_t flags)
{
    return read_limit<T>(node, limit::min, flags);
}

template <typename T>
expected<T> get_max_as(INode& node, std::uint32_t flags)
{
    return read_limit<T>(node, limit::max, flags);
}

template <typename T>
expected<T> get_inc_as(INode& node, std::uint32_t flags)
{
    return read_limit<T>(node, limit::inc, flags);
}

// The template bodies exist only in this source file and the header declares these instantiations
// extern. A further T needs a line here and one there, or its users will not link.
template expected<double> get_min_as<double>(INode&, std::uint32_t);
template expected<std::int64_t> get_min_as<std::int64_t>(INode&, std::uint32_t);
template expected<math_parser::tValue> get_min_as<math_parser::tValue>(INode&, std::uint32_t);
template expected<double> get_max_as<double>(INode&, std::uint32_t);
template expected<std::int64_t> get_max_as<std::int64_t>(INode&, std::uint32_t);
template expected<math_parser::tValue> get_max_as<math_parser::tValue>(INode&, std::uint32_t);
template expected<double> get_inc_as<double>(INode&, std::uint32_t);
template expected<std::int64_t> get_inc_as<std::int64_t>(INode&, std::uint32_t);
template expected<math_parser::tValue> get_inc_as<math_parser::tValue>(INode&, std::uint32_t);

bool has_linked_valid_value_set(const INode& self, INode* linked)
{
    if (linked == nullptr) {
        return false;
    }
    // Value links may loop back in a hostile description.
    const evaluation_guard guard(self, evaluation_guard::access::read);
    // The guard is held for self rather than for the linked node, so a chain of links that returns
    // to this node is refused on the second entry and answers false instead of recursing without
    // end.
    if (!guard.entered()) {
        return false;
    }
    switch (linked->get_interface_kind()) {
    case interface_kind::IFloat:
        return static_cast<const IFloat*>(linked)->has_valid_value_set();
    case interface_kind::IInteger:
        return static_cast<const IInteger*>(linked)->has_valid_value_set();
    default:
        return false;
    }
}

expected<std::vector<double>> get_linked_valid_value_set(IFloat& self, INode* linked, std::uint32_t flags)
{
    if (!has_value_set_kind(linked)) {
        return fail(errors::not_implemented);
    }
    auto values = linked_values_as_double(*linked, flags);
    if (!values) {
        return values;
    }
    // The limits are those of self, not of the linked node, since self may be narrower. If either
    // cannot be read the whole list is given up, because an unfiltered one could offer values self
    // does not accept.
    auto min = self.get_min(flags);
    if (!min) {
        return std::unexpected(min.error());
    }
    auto max = self.get_max(flags);
    if (!max) {
        return std::unexpected(max.error());
    }
    std::vector<double> kept;
    for (double value : *values) {
        // Both ends are included: {1, 2.5, 10} with Min 2 and Max 10 gives {2.5, 10}. NaN fails
        // the comparisons and is left out.
        if (*min <= value && value <= *max) {
            kept.push_back(value);
        }
    }
    return kept;
}

expected<std::vector<std::int64_t>> get_linked_valid_value_set(IInteger& self, INode* linked,
                                                               std::uint32_t flags)
{
    if (!has_value_set_kind(linked)) {
        return fail(errors::not_implemented);
    }
    std::vector<std::int64_t> values;
    if (linked->get_interface_kind() == interface_kind::IInteger) {
        auto integers = static_cast<IInteger*>(linked)->get_valid_value_set(flags);
        if (!integers) {
            return integers;
        }
        values = std::move(*integers);
    } else {
        auto doubles = static_cast<IFloat*>(linked)->get_valid_value_set(flags);
        if (!doubles) {
            return std::unexpected(doubles.error());
        }
        for (double value : *doubles) {
            // A value without an integer form (NaN, out of range) cannot be valid here.
            if (auto integer = math_parser::round_to_int64(value)) {
                // Floats that round to the same integer are each added, so the list can hold
                // duplicates: 2.9 and 3.1 give 3 twice.
                values.push_back(*integer);
            }
        }
    }
    auto min = self.get_min(flags);
    if (!min) {
        return std::unexpected(min.error());
    }
    auto max = self.get_max(flags);
    if (!max) {
        return std::unexpected(max.error());
    }
    // Filtering comes after rounding, so with a Max of 10 a linked 10.4 stays as 10, whereas the
    // Float overload would drop it. An empty list is a valid result, not an error.
    std::erase_if(values, [&](std::int64_t value) { return value < *min || value > *max; });
    return values;
}

} // namespace GenICam::impl
