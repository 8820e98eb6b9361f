// The operators and functions of the formula language, reached by the
// compiler through their tables and stored in programs by address.
#pragma once

#include "genicam_parser/math_parser/arithmetic_rules.h"
#include "genicam_parser/math_parser/output_token.h"
#include "genicam_parser/math_parser/tokenizer.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace math_parser {

/// The two-operand operation of a token id under the rules, null for a token without a row.
binary_operation find_binary_operator(token_id id, arithmetic_rules rules = arithmetic_rules::integer) noexcept;

/// The one-argument function of an exact name (upper- or lower-case spelling), or null.
unary_operation find_unary_function(std::string_view name) noexcept;

/// Prefix "-": wraps an integer, flips the sign of a double.
std::optional<tValue> negate(tValue operand) noexcept;
/// Prefix "~" under the rules: the complement of the operand truncated to an
/// integer, on 64 bits for integer formulas, on 32 bits (sign-extended) for
/// floating-point ones.
unary_operation find_complement(arithmetic_rules rules) noexcept;
/// ROUND(x, digits): x rounded half away from zero at 10^-digits, always a double.
std::optional<tValue> round_to_digits(tValue x, tValue digits) noexcept;
/// ROUND(x): as ROUND(x, 0).
std::optional<tValue> round_to_whole(tValue x) noexcept;

/// The counterpart of an operation that, where the integer result overflows
/// the signed 64-bit range, gives the nearest end of that range instead of
/// wrapping or failing (integer "+", "-", "*", "/", "**" and prefix "-"); any
/// other operation is its own counterpart. Limits derived through a formula
/// use these, so that an overflow widens a range instead of turning it over.
binary_operation saturating_counterpart(binary_operation operation) noexcept;
unary_operation saturating_counterpart(unary_operation operation) noexcept;

/// A double rounded to the nearest integer, halves away from zero; no value for
/// NaN or a result outside the signed 64-bit range.
std::optional<std::int64_t> round_to_int64(double value) noexcept;

} // namespace math_parser
