// GenICam::impl::converter::swissknife_impl: the part of a SwissKnife or
// IntSwissKnife node that computes its read-only value from one Formula over
// the node's variables. Filled once when the node resolves its references;
// caches nothing.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/variable_map_impl.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>

namespace GenICam::impl::converter {

class swissknife_impl {
public:
    explicit swissknife_impl(bool integer_formula)
        : variables_(integer_formula)
    {
    }

    /// Binds the variables and compiles the Formula; problems are logged and
    /// leave the formula empty.
    void resolve_converter_references(document_services& services, const pugi::xml_node& element,
                                      node_base_data& owner);

    /// The Formula's value; 0x80000004 when there is no formula.
    expected<math_parser::tValue> get_value(std::uint32_t flags) const;

    const variable_map_impl& variables() const { return variables_; }

private:
    variable_map_impl variables_;
    math_parser::compiled_formula_data formula_;
};

} // namespace GenICam::impl::converter
