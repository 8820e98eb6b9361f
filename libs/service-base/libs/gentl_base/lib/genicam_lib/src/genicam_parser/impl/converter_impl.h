// GenICam::impl::converter::converter_impl: the part of a Converter or
// IntConverter node that stands in front of its pValue. Reading evaluates
// FormulaFrom with the pValue's value as the argument, writing evaluates
// FormulaTo with the written value and writes the result to the pValue, and
// the range is the pValue's range passed through FormulaFrom as the Slope
// says, computed with saturating integer arithmetic: a limit whose image
// overflows the signed 64-bit range ("FROM * 8" of INT64_MAX) is the end of
// that range, never a wrapped value that would refuse ordinary writes; the
// pValue still checks what FormulaTo gives it. Filled once when the node
// resolves its references; caches nothing.
#pragma once

#include "genicam_parser/genicam_enums.h"
#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/variable_map_impl.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>
#include <system_error>
#include <vector>

namespace GenICam::impl::converter {

class converter_impl {
public:
    explicit converter_impl(bool integer_formula)
        : variables_(integer_formula)
    {
    }

    /// Finds the pValue, binds the variables and compiles both formulas;
    /// problems are logged and leave the formulas empty.
    void resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                      node_base_data& owner);

    /// FormulaFrom over the pValue's value; 0x80000004 without it or the pValue.
    expected<math_parser::tValue> get_value(std::uint32_t flags) const;
    /// FormulaTo over the value, written to the pValue.
    std::error_code set_value(math_parser::tValue value, std::uint32_t flags) const;
    /// FormulaFrom over a value of the pValue's range (the pValue is read too,
    /// so that its failure shows).
    expected<math_parser::tValue> convert_from(math_parser::tValue value, std::uint32_t flags) const;

    /// The range by slope, in the formula's number kind (Varying: the whole range).
    expected<math_parser::tValue> get_min(Slope_t slope, std::uint32_t flags) const;
    expected<math_parser::tValue> get_max(Slope_t slope, std::uint32_t flags) const;

    /// The pValue's valid values through FormulaFrom; those that fail to convert are left out.
    expected<std::vector<math_parser::tValue>> get_valid_values(std::uint32_t flags) const;

    INode* value_node() const { return value_node_; }
    const variable_map_impl& variables() const { return variables_; }

private:
    /// FormulaFrom over a limit of the pValue, saturating (see above).
    expected<math_parser::tValue> convert_limit(math_parser::tValue limit, std::uint32_t flags) const;
    expected<math_parser::tValue> convert_pvalue_min(std::uint32_t flags) const;
    expected<math_parser::tValue> convert_pvalue_max(std::uint32_t flags) const;

    INode* value_node_ = nullptr;
    variable_map_impl variables_;
    math_parser::compiled_formula_data formula_to_;
    math_parser::compiled_formula_data formula_from_;
};

} // namespace GenICam::impl::converter
