// node_variant holds any one of the 17 node records. Its alternative index is
// the node kind: the document node list, the XML reader and writer and the
// fixup all dispatch on it, so the order below never changes.
#pragma once

#include "genicam_gen/category.h"
#include "genicam_gen/enumeration.h"
#include "genicam_gen/formula_nodes.h"
#include "genicam_gen/register_nodes.h"
#include "genicam_gen/value_nodes.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace genicam_gen {

using node_variant = std::variant<Port, IntReg, FloatReg, StringReg, MaskedIntReg, Register, Boolean, String, Command,
                                  Integer, Float, Enumeration, Category, IntConverter, Converter, IntSwissKnife,
                                  SwissKnife>;

/// The node kinds, numbered as the alternatives of node_variant.
enum class node_kind : std::uint8_t {
    Port = 0,
    IntReg = 1,
    FloatReg = 2,
    StringReg = 3,
    MaskedIntReg = 4,
    Register = 5,
    Boolean = 6,
    String = 7,
    Command = 8,
    Integer = 9,
    Float = 10,
    Enumeration = 11,
    Category = 12,
    IntConverter = 13,
    Converter = 14,
    IntSwissKnife = 15,
    SwissKnife = 16,
};

inline constexpr std::size_t node_kind_count = std::variant_size_v<node_variant>;

namespace detail {
template <class T, std::size_t I = 0>
consteval std::size_t alternative_index()
{
    static_assert(I < std::variant_size_v<node_variant>, "not a node record");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, node_variant>, T>)
        return I;
    else
        return alternative_index<T, I + 1>();
}
} // namespace detail

/// The kind of a record type: record_kind<Integer> is node_kind::Integer.
template <class T>
inline constexpr node_kind record_kind = static_cast<node_kind>(detail::alternative_index<T>());

inline node_kind kind_of(const node_variant& node)
{
    return static_cast<node_kind>(node.index());
}

/// The XML element name of a kind ("Port" ... "SwissKnife").
std::string_view node_kind_element_name(node_kind kind);
/// The kind whose element name equals `element_name` exactly; none for any other name.
std::optional<node_kind> node_kind_from_name(std::string_view element_name);

const node_base& as_node_base(const node_variant& node);
node_base& as_node_base(node_variant& node);

/// The Name of the record in force.
inline std::string_view node_name(const node_variant& node)
{
    return as_node_base(node).Name;
}

} // namespace genicam_gen
