// Reads elements of GenICam XML (GenApi schema 1.1, held in a pugixml
// document) back into the generator's node records. The XML usually comes
// from a camera and is treated as hostile: the reader never fails, never
// throws on bad texts and keeps no state. A text that a field's conversion
// refuses leaves the field unset, at its default or out of its list; an
// element of a kind the records cannot hold gives an empty result, which
// callers treat as a node that is not available.
#pragma once

#include "genicam_gen/node_variant.h"
#include "genicam_gen/xml_field_reader.h"

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <vector>

namespace genicam_gen {

/// The element read as the record of its element name's kind; empty for a
/// null handle, a name outside the kind table and the forms the records
/// cannot hold (an Integer with a pIndex, a Float with pValueCopy or pIndex).
std::optional<node_variant> read_node(pugi::xml_node element);

/// The element read as a T, whatever its element name.
template <class T>
std::optional<T> read_node_xml(pugi::xml_node element);

/// Fills the common part of a fresh record (Name excepted).
void read_node_base_xml(pugi::xml_node element, node_base& node);
/// Fills the common register part of a fresh record.
void read_register_base_xml(pugi::xml_node element, register_base& node);

/// Appends the text of every child named `name`, in document order.
void read_text_list(pugi::xml_node element, const char* name, std::vector<std::string>& texts);

/// The child `name` read with `convert` (child element -> T) as a value, else
/// the child `link_name` as a link, else nothing. A value wins over a link.
template <class T, class Convert>
value_or_link<T> read_value_or_link(pugi::xml_node element, const char* name, const char* link_name, Convert convert)
{
    value_or_link<T> field;
    if (const auto value = element.child(name)) {
        field.kind = value_kind::value;
        field.Value = convert(value);
    } else if (const auto link = element.child(link_name)) {
        field.kind = value_kind::link;
        field.link.name = element_text(link);
    }
    return field;
}

template <> std::optional<Port> read_node_xml<Port>(pugi::xml_node element);
template <> std::optional<IntReg> read_node_xml<IntReg>(pugi::xml_node element);
template <> std::optional<FloatReg> read_node_xml<FloatReg>(pugi::xml_node element);
template <> std::optional<StringReg> read_node_xml<StringReg>(pugi::xml_node element);
template <> std::optional<MaskedIntReg> read_node_xml<MaskedIntReg>(pugi::xml_node element);
template <> std::optional<Register> read_node_xml<Register>(pugi::xml_node element);
template <> std::optional<Boolean> read_node_xml<Boolean>(pugi::xml_node element);
template <> std::optional<String> read_node_xml<String>(pugi::xml_node element);
template <> std::optional<Command> read_node_xml<Command>(pugi::xml_node element);
template <> std::optional<Integer> read_node_xml<Integer>(pugi::xml_node element);
template <> std::optional<Float> read_node_xml<Float>(pugi::xml_node element);
template <> std::optional<Enumeration> read_node_xml<Enumeration>(pugi::xml_node element);
template <> std::optional<Category> read_node_xml<Category>(pugi::xml_node element);
template <> std::optional<IntConverter> read_node_xml<IntConverter>(pugi::xml_node element);
template <> std::optional<Converter> read_node_xml<Converter>(pugi::xml_node element);
template <> std::optional<IntSwissKnife> read_node_xml<IntSwissKnife>(pugi::xml_node element);
template <> std::optional<SwissKnife> read_node_xml<SwissKnife>(pugi::xml_node element);

} // namespace genicam_gen
