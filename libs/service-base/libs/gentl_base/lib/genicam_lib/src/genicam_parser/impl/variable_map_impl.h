// GenICam::impl::converter::variable_map_impl: the variables of one formula
// node (its bound pVariable nodes, each with the getter its specifier chose)
// and the evaluation of the node's compiled formulas over them. Filled once
// while the node resolves its references; lives as long as the node, its list
// in the document's arena. Evaluation reads the variable nodes afresh at each
// use and takes no lock of its own.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/node_description.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/formula_evaluator.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {
class document_services;
class node_base_data;
class node_set;
class value_source_visitor;
} // namespace GenICam::impl

namespace GenICam::impl::converter {

class formula_name_lookup;

using value_getter = expected<math_parser::tValue> (*)(INode& node, std::uint32_t flags);

struct variable_entry {
    INode* node = nullptr;
    value_getter getter = nullptr;
};

/// The getter for a pVariable's Name: its ".Min", ".Max" or ".Inc" specifier
/// (Integer and Float nodes only; otherwise logged, null) or the node's value.
value_getter create_resulting_entry(const node_description& owner, INode& node, std::string_view name);

/// A value in the formula's number kind: an integer formula rounds a double
/// half away from zero (0x80000103 when it has no 64-bit reading), a float
/// formula widens an integer.
expected<math_parser::tValue> to_formula_kind(math_parser::tValue value, bool integer_formula);

/// A formula node's result as an IInteger value: a double rounds half away
/// from zero; 0x80000103 when it has no 64-bit reading (NaN, out of range).
expected<std::int64_t> integer_result(const expected<math_parser::tValue>& result);
/// A limit as an IInteger value: as integer_result, but a double beyond the
/// signed 64-bit range stays at its nearest end (NaN has no reading).
expected<std::int64_t> saturated_integer_result(const expected<math_parser::tValue>& result);
/// A formula node's result as an IFloat value: an integer widens.
expected<double> float_result(const expected<math_parser::tValue>& result);

class variable_map_impl {
public:
    explicit variable_map_impl(bool integer_formula)
        : integer_formula_(integer_formula)
    {
    }

    /// Binds the pVariables the lookup does not know yet, makes the owner a
    /// dependent of each, then compiles the Expressions into the lookup.
    void resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                      node_base_data& owner, formula_name_lookup& lookup);

    /// Evaluates the program; the argument answers id 512 ("TO"/"FROM").
    expected<math_parser::tValue> exec_formula(
        const math_parser::compiled_formula_data& program, std::uint32_t flags, math_parser::tValue argument,
        math_parser::integer_overflow overflow = math_parser::integer_overflow::wrap) const;

    /// Inserts every bound variable node on the value path.
    void collect_variable_nodes(node_set& targets) const;
    /// Tells the visitor each bound variable node until it answers false;
    /// false when it did.
    bool visit_variable_nodes(value_source_visitor& visitor) const;

    bool integer_formula() const { return integer_formula_; }
    std::span<const variable_entry> variables() const { return {variables_, count_}; }

private:
    variable_entry* variables_ = nullptr;
    std::size_t count_ = 0;
    bool integer_formula_;
};

} // namespace GenICam::impl::converter
