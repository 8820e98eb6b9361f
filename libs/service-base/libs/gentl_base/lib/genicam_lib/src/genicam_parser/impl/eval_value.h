// Reading and writing a linked node whatever its kind: how one node evaluates
// another through pValue, state links or formula variables. Integer, Float,
// Boolean and Enumeration nodes can be read and written this way; any other
// kind fails with 0x80000004. Values convert as GenICam links expect (a
// double read as an integer rounds half away from zero).
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>
#include <system_error>

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

/// T is bool, double, std::int64_t or math_parser::tValue.
template <typename T>
expected<T> get_eval_val(INode& node, std::uint32_t flags);

extern template expected<bool> get_eval_val<bool>(INode& node, std::uint32_t flags);
extern template expected<double> get_eval_val<double>(INode& node, std::uint32_t flags);
extern template expected<std::int64_t> get_eval_val<std::int64_t>(INode& node, std::uint32_t flags);
extern template expected<math_parser::tValue> get_eval_val<math_parser::tValue>(INode& node,
                                                                                  std::uint32_t flags);

/// The integer reading's bit pattern (addresses and lengths).
expected<std::uint64_t> get_eval_val_unsigned(INode& node, std::uint32_t flags);

/// An integer tValue is written as is; a floating one, like a double, goes
/// into an integer node rounded onto its grid (integer_for_double).
std::error_code set_eval_val(INode& node, math_parser::tValue value, std::uint32_t flags);
std::error_code set_eval_val(INode& node, double value, std::uint32_t flags);
std::error_code set_eval_val(INode& node, std::int64_t value, std::uint32_t flags);

} // namespace GenICam::impl
