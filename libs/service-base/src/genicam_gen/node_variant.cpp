// Kind names and the common-part view of node_variant.
#include "genicam_gen/node_variant.h"

#include <array>

namespace genicam_gen {

namespace {

// Turns node kinds into XML element names and back, and gives access to the shared part of
// whichever record a variant holds. Both name lookups use this one table, where a name's position
// is its node_kind number, so its order must follow the alternatives of node_variant.
constexpr std::array<std::string_view, node_kind_count> element_names{
    "Port",    "IntReg", "FloatReg",    "StringReg", "MaskedIntReg", "Register",      "Boolean",
    "String",  "Command", "Integer",    "Float",     "Enumeration",  "Category",      "IntConverter",
    "Converter", "IntSwissKnife", "SwissKnife",
};

// Stops the build if an alternative inserted or removed before index 11 shifts the numbering.
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(node_kind::Enumeration), node_variant>,
                             Enumeration>);
static_assert(std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(node_kind::SwissKnife), node_variant>,
                             SwissKnife>);

} // namespace

std::string_view node_kind_element_name(node_kind kind)
{
    const auto index = static_cast<std::size_t>(kind);
    // A number past the last kind, such as 17, gives an empty view.
    return index < element_names.size() ? element_names[index] : std::string_view{};
}

std::optional<node_kind> node_kind_from_name(std::string_view element_name)
{
    for (std::size_t index = 0; index < element_names.size(); ++index)
        if (element_names[index] == element_name)
            return static_cast<node_kind>(index);
    return std::nullopt;
}

const node_base& as_node_base(const node_variant& node)
{
    // The stated return type keeps this a reference; a deduced one would copy the record.
    return std::visit([](const auto& record) -> const node_base& { return record; }, node);
}

node_base& as_node_base(node_variant& node)
{
    return std::visit([](auto& record) -> node_base& { return record; }, node);
}

} // namespace genicam_gen
