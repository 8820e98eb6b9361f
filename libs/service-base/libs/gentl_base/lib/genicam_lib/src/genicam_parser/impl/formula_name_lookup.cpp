// The name lookup of a formula node: Constants, ".Entry" constants and the
// compiler's view of every name.
#include "genicam_parser/impl/formula_name_lookup.h"

#include "genicam_parser/ienum_entry.h"
#include "genicam_parser/ienumeration.h"
#include "genicam_parser/impl/child_lookup.h"
#include "genicam_parser/impl/document_services.h"
#include "genicam_parser/impl/element_readers.h"
#include "genicam_parser/impl/parser_log.h"
#include "genicam_parser/impl/value_parsers.h"
#include "genicam_parser/math_parser/formula_compiler.h"

#include <pugixml.hpp>

#include <cmath>
#include <optional>
#include <string>

namespace GenICam::impl::converter {

namespace {

// Collects the names a formula may use and answers the compiler when it meets one. Building the
// lookup counts the child elements, reserves room, then adds the constants and the variables that
// name an enumeration entry. Ordinary variables and expressions are added afterwards, and
// compile_formula then resolves each name against the result. The integer or floating choice must
// be the same for building and compiling, because constants are stored in that arithmetic.
// Expression programs are referred to by pointer, so their storage must not move once the first is
// added.
constexpr std::string_view entry_specifier = ".Entry";

std::optional<math_parser::tValue> parse_constant(std::string_view text, bool integer_formula)
{
    // Text that the integer parser refuses is not tried again as a double, so such a constant is
    // reported by the caller.
    if (integer_formula) {
        if (auto value = parse_int64(text)) {
            return math_parser::tValue::from_integer(*value);
        }
        return std::nullopt;
    }
    if (auto value = parse_double(text)) {
        return math_parser::tValue::from_double(*value);
    }
    return std::nullopt;
}

// A NumericValue beyond the 64-bit range (or not a number) has no integer
// reading; truncating it would be undefined.
std::optional<std::int64_t> truncate_to_int64(double value)
{
    const double whole = std::trunc(value);
    // The upper bound is exclusive because 2^63 is exact as a double but one above the largest
    // int64. The negated form also rejects NaN, for which both comparisons are false. So -2.7
    // gives -2, and 9223372036854775808.0 gives nothing.
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<math_parser::tValue> entry_constant(const IEnumEntry& entry, bool integer_formula)
{
    // A numeric value takes precedence over the entry's integer value. With 2.9 an integer formula
    // sees 2 and a floating one 2.9; without it both use get_value().
    const std::optional<double> numeric = entry.get_numeric_value();
    if (integer_formula) {
        if (!numeric) {
            return math_parser::tValue::from_integer(entry.get_value());
        }
        if (auto truncated = truncate_to_int64(*numeric)) {
            return math_parser::tValue::from_integer(*truncated);
        }
        return std::nullopt;
    }
    return math_parser::tValue::from_double(numeric ? *numeric : static_cast<double>(entry.get_value()));
}

void add_constant(formula_name_lookup& lookup, const pugi::xml_node& constant, bool integer_formula)
{
    const node_description owner = describe_element(constant.parent());
    const std::string_view name = get_attribute_text(constant, "Name");
    const std::string_view text = get_node_text(constant);
    if (name.empty()) {
        log_parser_error("{}. Failed to parse Constant xml-node, because it has no 'Name' attribute content='{}'.",
                         owner, text);
        return;
    }
    if (auto value = parse_constant(text, integer_formula)) {
        lookup.add({.name = name, .constant = *value});
    } else {
        // The name is left out of the lookup, so a formula that uses it will not find it here.
        log_parser_error("{}. Failed to parse Constant named='{}' content='{}'.", owner, name, text);
    }
}

void add_entry_variable(formula_name_lookup& lookup, document_services& services, const pugi::xml_node& variable,
                        bool integer_formula)
{
    const node_description owner = describe_element(variable.parent());
    const std::string_view name = get_attribute_text(variable, "Name");
    // This tests for null data and not for emptiness; an empty name with non-null data goes on and
    // returns quietly below.
    if (name.data() == nullptr) {
        log_parser_error("{}. Failed to parse pVariable xml-node, because it has no 'Name' attribute.", owner);
        return;
    }
    const std::size_t specifier = name.find(entry_specifier);
    if (name.size() < entry_specifier.size() || specifier == std::string_view::npos) {
        return; // an ordinary pVariable, bound later
    }
    INode* target = services.find_node(get_node_text(variable));
    // The kind check is what makes the later static_cast to IEnumeration valid.
    if (target == nullptr || target->get_interface_kind() != interface_kind::IEnumeration) {
        log_parser_error("{}. Did not find enumeration for pVariable '{}' with '.Entry' specifier.", owner, name);
        return;
    }
    // The separator after ".Entry" is skipped; "X.Entry" alone names no entry.
    const std::size_t entry_start = specifier + entry_specifier.size() + 1;
    // For "Mode.Entry.On" the specifier is at 4, so the name starts at 4 + 6 + 1 = 11 and is "On".
    // For "Mode.Entry" the start 11 exceeds the size 10, where substr would throw, so the name is
    // empty.
    const std::string_view entry_name = entry_start <= name.size() ? name.substr(entry_start) : std::string_view{};
    const IEnumEntry* entry =
        entry_name.empty() ? nullptr : static_cast<IEnumeration*>(target)->get_entry_by_name(entry_name);
    if (entry == nullptr) {
        log_parser_error("{}. Did not find entry in enumeration for pVariable '{}' with '.Entry' specifier.", owner,
                         name);
        return;
    }
    if (auto value = entry_constant(*entry, integer_formula)) {
        // The constant is stored under the full variable name, specifier included, as that is the
        // name a formula uses.
        lookup.add({.name = name, .constant = *value});
    } else {
        log_parser_error("{}. Entry '{}' of the enumeration has no integer reading for pVariable with '.Entry' "
                         "specifier.",
                         owner, entry_name);
    }
}

} // namespace

formula_name_lookup::formula_name_lookup(bool argument_names_enabled)
    : memory_(buffer_.data(), buffer_.size())
    , entries_(&memory_)
    , expressions_(&memory_)
    , argument_names_disabled_(argument_names_enabled ? 0 : 1)
{
}

// Must run before the first add_expression. Growing the expression storage later would move the
// programs and leave the pointers in the entries dangling.
void formula_name_lookup::reserve(std::size_t entry_count, std::size_t expression_count)
{
    entries_.reserve(entry_count);
    expressions_.reserve(expression_count);
}

const formula_name_entry* formula_name_lookup::find(std::string_view name) const
{
    for (const formula_name_entry& entry : entries_) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

bool formula_name_lookup::add_expression(std::string_view name, math_parser::compiled_formula_data program)
{
    // A full vector is refused instead of grown, because entries point into it. With a capacity of
    // 2, the third call returns false and adds nothing.
    if (expressions_.size() == expressions_.capacity()) {
        return false;
    }
    expressions_.push_back(std::move(program));
    // The address is taken after the push, when the program is in its final place.
    entries_.push_back({.name = name, .expression = &expressions_.back()});
    return true;
}

math_parser::variable_lookup_result formula_name_lookup::resolve(std::string_view name) const
{
    // While argument names are enabled, TO and FROM both mean the single argument and hide any
    // entry of the same name.
    if (argument_names_enabled() && (name == "TO" || name == "FROM")) {
        return {.found = true, .variable_id = argument_variable_id};
    }
    const formula_name_entry* entry = find(name);
    if (entry == nullptr) {
        return {};
    }
    // An id of 0 means that no variable is bound. A bound variable wins over an expression, and an
    // entry with neither is taken as a constant.
    if (entry->variable_id != 0) {
        return {.found = true, .variable_id = entry->variable_id};
    }
    if (entry->expression != nullptr) {
        return {.found = true, .expression_program = entry->expression};
    }
    return {.found = true, .constant = entry->constant};
}

void build_formula_name_lookup(formula_name_lookup& lookup, document_services& services,
                               const pugi::xml_node& element, bool integer_formula)
{
    const std::size_t constants = count_child_elements(element, "Constant");
    const std::size_t variables = count_child_elements(element, "pVariable");
    const std::size_t expressions = count_child_elements(element, "Expression");
    // The variable count includes ordinary pVariables, so there is room for them when they are
    // bound later. The expression count becomes the limit that add_expression enforces.
    lookup.reserve(constants + variables + expressions + 2, expressions);
    for (const pugi::xml_node constant : find_children(element, "Constant")) {
        add_constant(lookup, constant, integer_formula);
    }
    for (const pugi::xml_node variable : find_children(element, "pVariable")) {
        add_entry_variable(lookup, services, variable, integer_formula);
    }
}

expected<math_parser::compiled_formula_data> compile_formula(std::string_view text, const formula_name_lookup& lookup,
                                                              bool integer_formula, const node_description& owner,
                                                              std::pmr::memory_resource* memory)
{
    const std::string subject = fmt::format("{}", owner);
    // Names are answered from the lookup as it stands now, so every variable and expression the
    // text uses must already have been added.
    const math_parser::lookup_variable_id by_name = [&lookup](std::string_view name) {
        return lookup.resolve(name);
    };
    return math_parser::compile_formula(text, by_name,
                                        integer_formula ? math_parser::arithmetic_rules::integer
                                                        : math_parser::arithmetic_rules::floating,
                                        memory, subject);
}

} // namespace GenICam::impl::converter
