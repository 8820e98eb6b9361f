// Min, Max, Inc and valid value sets of a linked Integer or Float node, as a
// node with pValue reports them for its target. Other kinds give 0x80000004.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/math_parser/tvalue.h"

#include <cstdint>
#include <vector>

namespace GenICam {
class IFloat;
class IInteger;
class INode;
} // namespace GenICam

namespace GenICam::impl {

/// T is double, std::int64_t or math_parser::tValue (which keeps the node's kind).
template <typename T>
expected<T> get_min_as(INode& node, std::uint32_t flags);
template <typename T>
expected<T> get_max_as(INode& node, std::uint32_t flags);
/// T is double, std::int64_t or math_parser::tValue.
template <typename T>
expected<T> get_inc_as(INode& node, std::uint32_t flags);

extern template expected<double> get_min_as<double>(INode&, std::uint32_t);
extern template expected<std::int64_t> get_min_as<std::int64_t>(INode&, std::uint32_t);
extern template expected<math_parser::tValue> get_min_as<math_parser::tValue>(INode&, std::uint32_t);
extern template expected<double> get_max_as<double>(INode&, std::uint32_t);
extern template expected<std::int64_t> get_max_as<std::int64_t>(INode&, std::uint32_t);
extern template expected<math_parser::tValue> get_max_as<math_parser::tValue>(INode&, std::uint32_t);
extern template expected<double> get_inc_as<double>(INode&, std::uint32_t);
extern template expected<std::int64_t> get_inc_as<std::int64_t>(INode&, std::uint32_t);
extern template expected<math_parser::tValue> get_inc_as<math_parser::tValue>(INode&, std::uint32_t);

/// Whether the node's link (pValue, a converter's pValue) offers a valid
/// value set. False for a null link, for kinds without valid value sets and
/// when the links loop back or nest too deep.
bool has_linked_valid_value_set(const INode& self, INode* linked);
/// The linked node's valid values within this Float node's Min..Max.
expected<std::vector<double>> get_linked_valid_value_set(IFloat& self, INode* linked, std::uint32_t flags);
/// The linked node's valid values (rounded to integers) within this Integer node's Min..Max.
expected<std::vector<std::int64_t>> get_linked_valid_value_set(IInteger& self, INode* linked,
                                                               std::uint32_t flags);

} // namespace GenICam::impl
