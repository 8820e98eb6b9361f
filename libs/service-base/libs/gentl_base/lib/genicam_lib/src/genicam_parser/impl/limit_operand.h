// Min, Max and Inc of Integer and Float nodes: each a constant from the
// element or a link to another node, resolved once at load and read (with
// the caller's flags) at every query.
#pragma once

#include "genicam_parser/genicam_expected.h"
#include "genicam_parser/impl/node_or_const_value.h"

#include <cstdint>
#include <optional>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

class document_services;
class node_base_data;

/// The link child wins over the constant child; a link makes the owner its
/// dependent. An integer operand rounds a floating constant half away from
/// zero. Absent when neither resolves (the reasons are logged).
template <typename Number>
node_or_const_value<Number> resolve_limit_operand(document_services& services, const pugi::xml_node& element,
                                                  const char* constant_name, const char* link_name,
                                                  node_base_data& owner);

/// Empty when the operand is absent; otherwise the constant or the linked node's value.
template <typename Number>
std::optional<expected<Number>> read_limit_operand(const node_or_const_value<Number>& operand, std::uint32_t flags);

extern template node_or_const_value<std::int64_t> resolve_limit_operand<std::int64_t>(
    document_services&, const pugi::xml_node&, const char*, const char*, node_base_data&);
extern template node_or_const_value<double> resolve_limit_operand<double>(document_services&,
                                                                          const pugi::xml_node&, const char*,
                                                                          const char*, node_base_data&);
extern template std::optional<expected<std::int64_t>> read_limit_operand<std::int64_t>(
    const node_or_const_value<std::int64_t>&, std::uint32_t);
extern template std::optional<expected<double>> read_limit_operand<double>(const node_or_const_value<double>&,
                                                                           std::uint32_t);

} // namespace GenICam::impl
