// Evaluates a compiled formula: one pass over its tokens with a small value
// stack, no recursion and, for stacks of up to 20 values, no heap allocation.
// Holds no shared state, so the variable reader may evaluate other formulas.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/compiled_formula_data.h"
#include "genicam_parser/math_parser/formula_variables.h"

namespace math_parser {

/// What integer arithmetic does at the ends of the signed 64-bit range.
enum class integer_overflow : bool {
    /// Wraps modulo 2^64, as values of the formula language do.
    wrap,
    /// Stays at the nearest end (see saturating_counterpart): for limits.
    saturate,
};

/// The value of a program. Errors: 0x80000004 for an empty program; 0x80000103
/// for a malformed program or an operation without a defined result (integer
/// division by zero, INT64_MIN / -1, a NaN or out-of-range double where an
/// integer is needed); a failing variable's own error, unchanged.
GenICam::expected<tValue> evaluate_formula(const compiled_formula_data& program, const variable_reader& reader,
                                           integer_overflow overflow = integer_overflow::wrap);

} // namespace math_parser
