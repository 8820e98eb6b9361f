// Binding a formula node's pVariables and evaluating its formulas over them.
#include "genicam_parser/impl/variable_map_impl.h"

#include "genicam_parser/genicam_error_category.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/eval_value.h"
#include "genicam_parser/impl/formula_name_lookup.h"
#include "genicam_parser/impl/linked_limits.h"
#include "genicam_parser/impl/node_base_data.h"
#include "genicam_parser/impl/node_set.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/inode.h"
#include "genicam_parser/math_parser/formula_evaluator.h"
#include "genicam_parser/math_parser/operators.h"

#include <pugixml.hpp>

#include <cmath>
#include <limits>
#include <memory>

namespace GenICam::impl::converter {

namespace {

// This reader and the ones for Min, Max and Inc share one signature, so that a variable can store
// any of them as its value_getter and be read without looking at its name again.
expected<math_parser::tValue> read_value(INode& node, std::uint32_t flags)
{
    return get_eval_val<math_parser::tValue>(node, flags);
}

expected<math_parser::tValue> read_min(INode& node, std::uint32_t flags)
{
    return get_min_as<math_parser::tValue>(node, flags);
}

expected<math_parser::tValue> read_max(INode& node, std::uint32_t flags)
{
    return get_max_as<math_parser::tValue>(node, flags);
}

// T follows the node's kind, so an Integer's increment stays an exact integer and does not pass
// through double.
template <typename T>
expected<math_parser::tValue> read_inc(INode& node, std::uint32_t flags)
{
    auto increment = get_inc_as<T>(node, flags);
    if (!increment) {
        return std::unexpected(increment.error());
    }
    if constexpr (std::is_same_v<T, double>) {
        return math_parser::tValue::from_double(*increment);
    } else {
        return math_parser::tValue::from_integer(*increment);
    }
}

// The size test must come first: for a text shorter than the suffix the subtraction would wrap and
// substr would throw.
bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

// The suffix of the variable's own name decides what is read, not the target's name: "G.Min" reads
// the target's Min and "G" its value. Limits and increment need an Integer or Float target; a
// plain value is not restricted here. Null means that the variable cannot be bound.
value_getter create_resulting_entry(const node_description& owner, INode& node, std::string_view name)
{
    const interface_kind kind = node.get_interface_kind();
    const bool has_limits = kind == interface_kind::IInteger || kind == interface_kind::IFloat;
    if (ends_with(name, ".Min") || ends_with(name, ".Max")) {
        if (!has_limits) {
            log_parser_error("{}. Invalid node type for pVariable '{}' with '{}' specifier.", owner, name,
                             name.substr(name.size() - 4));
            return nullptr;
        }
        return ends_with(name, ".Min") ? read_min : read_max;
    }
    if (ends_with(name, ".Inc")) {
        if (!has_limits) {
            log_parser_error("{}. Invalid node type for pVariable '{}' with '.Inc' specifier.", owner, name);
            return nullptr;
        }
        return kind == interface_kind::IInteger ? read_inc<std::int64_t> : read_inc<double>;
    }
    return read_value;
}

// Brings a value to the number type the formula computes in. An integer formula rounds floating
// values and gives formula_error when the result has no int64 form. A float formula turns integers
// into double, which may drop low bits beyond 2^53.
expected<math_parser::tValue> to_formula_kind(math_parser::tValue value, bool integer_formula)
{
    if (integer_formula) {
        if (value.is_integer) {
            return value;
        }
        if (auto rounded = math_parser::round_to_int64(value.floating())) {
            return math_parser::tValue::from_integer(*rounded);
        }
        return std::unexpected(make_error_code(errors::formula_error));
    }
    return math_parser::tValue::from_double(value.to_double());
}

expected<std::int64_t> integer_result(const expected<math_parser::tValue>& result)
{
    if (!result) {
        return std::unexpected(result.error());
    }
    auto integer = to_formula_kind(*result, true);
    if (!integer) {
        return std::unexpected(integer.error());
    }
    return integer->integer();
}

// A floating result too large for int64 is clamped by its sign: 1e30 gives INT64_MAX and negative
// infinity INT64_MIN. NaN has no side to clamp to, so it goes to integer_result, as do errors and
// values that fit.
expected<std::int64_t> saturated_integer_result(const expected<math_parser::tValue>& result)
{
    if (result && !result->is_integer && !std::isnan(result->floating()) &&
        !math_parser::round_to_int64(result->floating())) {
        return result->floating() > 0.0 ? std::numeric_limits<std::int64_t>::max()
                                        : std::numeric_limits<std::int64_t>::min();
    }
    return integer_result(result);
}

expected<double> float_result(const expected<math_parser::tValue>& result)
{
    if (!result) {
        return std::unexpected(result.error());
    }
    return result->to_double();
}

// Variables come before Expressions, because an Expression is compiled against the names the
// lookup holds at that moment. For a repeated name the first holder stays and later ones are
// passed over without a log.
void variable_map_impl::resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                                     node_base_data& owner, formula_name_lookup& lookup)
{
    const std::size_t capacity = count_child_elements(element, "pVariable");
    if (capacity != 0) {
        void* storage = services.get_memory_resource()->allocate(capacity * sizeof(variable_entry),
                                                                 alignof(variable_entry));
        variables_ = static_cast<variable_entry*>(storage);
        // The allocated memory holds no objects yet. Starting every slot empty gives the ones left
        // over defined contents: with four pVariable elements, one of them unnamed, at most three
        // slots are filled.
        std::uninitialized_value_construct_n(variables_, capacity);
    }
    for (const pugi::xml_node variable : find_children(element, "pVariable")) {
        const std::string_view name = get_attribute_text(variable, "Name");
        if (name.empty()) {
            log_parser_error("{}. Failed to parse pVariable xml-node, because it has no 'Name' attribute.",
                             owner.describe());
            continue;
        }
        if (lookup.find(name) != nullptr) {
            continue;
        }
        INode* target = services.find_node(get_node_text(variable));
        // Nothing is logged here, and the name stays out of the lookup, so a formula that uses it
        // gets no variable for it from this loop.
        if (target == nullptr) {
            continue;
        }
        value_getter getter = nullptr;
        // A name containing ".Entry" without one of the three suffixes, such as "Mode.Entry.On",
        // gets no getter here and therefore neither a slot nor an id.
        if (ends_with(name, ".Min") || ends_with(name, ".Max") || ends_with(name, ".Inc") ||
            name.find(".Entry") == std::string_view::npos) {
            getter = create_resulting_entry(owner.describe(), *target, name);
        }
        // The capacity test keeps the write below inside the allocated array.
        if (getter == nullptr || count_ == capacity) {
            continue;
        }
        // The slot and the id must agree, since exec_formula turns the id back into a slot by
        // subtracting first_variable_id. count_ grows only for bound variables, so skipped
        // elements leave no gaps: the third one bound has slot 2 and id first_variable_id + 2.
        variables_[count_] = {target, getter};
        owner.link_dependent(target);
        lookup.add({.name = name, .variable_id = first_variable_id + count_});
        ++count_;
    }
    for (const pugi::xml_node expression : find_children(element, "Expression")) {
        const std::string_view name = get_attribute_text(expression, "Name");
        if (name.data() == nullptr) {
            log_parser_error("{}. Failed to parse Expression xml-node, because it has no 'Name' attribute.",
                             owner.describe());
            continue;
        }
        if (lookup.find(name) != nullptr) {
            continue;
        }
        const std::string_view text = get_node_text(expression);
        // An Expression added in an earlier round is already in the lookup, so document order
        // decides which Expressions this one can refer to.
        auto program = compile_formula(text, lookup, integer_formula_, owner.describe());
        // The program is moved only if compiling succeeded; the order of the two tests prevents
        // access to an empty result.
        if (!program || !lookup.add_expression(name, std::move(*program))) {
            log_parser_error("{}. Failed to compile Expression named='{}' content='{}'.", owner.describe(), name,
                             text);
        }
    }
}

expected<math_parser::tValue> variable_map_impl::exec_formula(const math_parser::compiled_formula_data& program,
                                                              std::uint32_t flags, math_parser::tValue argument,
                                                              math_parser::integer_overflow overflow) const
{
    struct reading {
        const variable_map_impl* map;
        std::uint32_t flags;
        math_parser::tValue argument;
    };
    // The reader holds a reference to this local, so it must not be kept beyond this call.
    const reading context{this, flags, argument};
    // One reference captured, so std::function keeps it without allocating.
    const math_parser::variable_reader reader = [&context](std::uint64_t id) -> expected<math_parser::tValue> {
        // The argument is returned as the caller gave it, without the conversion that node values
        // get below.
        if (id == argument_variable_id) {
            return context.argument;
        }
        // The lower bound is tested first because the subtraction is unsigned and would wrap for a
        // smaller id. Failing either test gives formula_error instead of a read outside the array.
        if (id < first_variable_id || id - first_variable_id >= context.map->count_) {
            return std::unexpected(make_error_code(errors::formula_error));
        }
        const variable_entry& variable = context.map->variables_[id - first_variable_id];
        // The node is read each time the evaluator asks for the variable, with the caller's flags;
        // nothing is remembered between requests. A failed read passes its own error on.
        auto value = variable.getter(*variable.node, context.flags);
        if (!value) {
            return value;
        }
        return to_formula_kind(*value, context.map->integer_formula_);
    };
    return math_parser::evaluate_formula(program, reader, overflow);
}

// Stops at the first node for which the visitor returns false and passes that on. A node bound
// under two names, such as "G" and "G.Min", is visited twice.
bool variable_map_impl::visit_variable_nodes(value_source_visitor& visitor) const
{
    for (const variable_entry& variable : variables()) {
        if (variable.node != nullptr && !visitor.visit(*variable.node)) {
            return false;
        }
    }
    return true;
}

void variable_map_impl::collect_variable_nodes(node_set& targets) const
{
    for (const variable_entry& variable : variables()) {
        // No null test is needed, because a variable is counted only after its target node was
        // found.
        targets.insert(variable.node->get_eval(), node_set::path::value);
    }
}

} // namespace GenICam::impl::converter
