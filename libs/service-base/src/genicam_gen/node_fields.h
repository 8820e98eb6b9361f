// The small building blocks of the generator's node records: links to other
// nodes by name, fields that hold either a value or a link, and the little
// records that stand for repeated child elements (Extension children, pIndex,
// MaskedIntReg bit ranges, formula variables, constants and expressions).
// They are plain values: copyable, comparable, no behaviour of their own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace genicam_gen {

/// Which part of a value_or_link is in force.
enum class value_kind : std::uint32_t { none = 0, link = 1, value = 2 };

/// The name of another node of the same document (the text of a p... element).
/// An empty name means that the link is absent. Nothing resolves it here.
struct link_elem {
    std::string name;

    friend bool operator==(const link_elem&, const link_elem&) = default;
};

using link_list = std::vector<link_elem>;

/// A link to the node called `name`.
inline link_elem link_to(std::string_view name)
{
    return link_elem{std::string(name)};
}

/// A field written either as the element X with a value or as the element pX
/// naming another node. Only `kind` decides which; the other part keeps what it
/// holds.
template <class T>
struct value_or_link {
    T Value{};
    link_elem link;
    value_kind kind = value_kind::none;

    static value_or_link from_value(T value) { return {std::move(value), {}, value_kind::value}; }
    static value_or_link from_link(std::string name) { return {T{}, {std::move(name)}, value_kind::link}; }

    bool is_value() const { return kind == value_kind::value; }
    bool is_link() const { return kind == value_kind::link; }

    friend bool operator==(const value_or_link&, const value_or_link&) = default;
};

/// One direct child of a node's Extension element.
struct extension_elem {
    std::string element_name;
    std::string element_text;

    friend bool operator==(const extension_elem&, const extension_elem&) = default;
};

/// A pIndex element of a register with its Offset or pOffset attribute.
struct index_elem {
    link_elem pIndex;
    std::optional<std::int64_t> Offset;
    link_elem pOffset;

    friend bool operator==(const index_elem&, const index_elem&) = default;
};

/// The LSB/MSB form of a MaskedIntReg's bit position.
struct bit_range {
    std::uint64_t LSB = 0;
    std::uint64_t MSB = 0;

    friend bool operator==(const bit_range&, const bit_range&) = default;
};

/// A pVariable of a formula node: the variable's name in the formula and the
/// node that supplies it.
struct variable_elem {
    std::string Name;
    link_elem node;

    friend bool operator==(const variable_elem&, const variable_elem&) = default;
};

/// A named Constant of a formula node; T is std::int64_t for the integer
/// kinds and double for the floating-point ones.
template <class T>
struct constant_elem {
    std::string Name;
    T Value{};

    friend bool operator==(const constant_elem&, const constant_elem&) = default;
};

/// A named Expression of a formula node.
struct expression_elem {
    std::string Name;
    std::string Expression;

    friend bool operator==(const expression_elem&, const expression_elem&) = default;
};

/// Node names compare exactly: same length, same bytes, letter case counts.
inline bool contains_name(const link_list& links, std::string_view name)
{
    return std::ranges::any_of(links, [name](const link_elem& link) { return link.name == name; });
}

} // namespace genicam_gen
