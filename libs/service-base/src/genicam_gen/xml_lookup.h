// Finds node elements by name in a GenICam XML description and reads them.
// The walk visits the direct children of the scope in document order and
// descends into Group elements (a Group never matches itself); elements below
// a node element (EnumEntry, pIndex ...) are never visited. Names compare
// exactly. The walk keeps no stack, so deeply nested Groups cost no recursion.
#pragma once

#include "genicam_gen/node_variant.h"

#include <pugixml.hpp>

#include <optional>
#include <string_view>
#include <utility>

namespace genicam_gen {

/// The first element whose Name attribute equals `name`. On a whole document
/// (first element RegisterDescription) the search runs below that element.
pugi::xml_node find_element_by_name(pugi::xml_node scope, std::string_view name);
/// find_element_by_name, then read_node; empty when nothing is found or read.
std::optional<node_variant> read_node_by_name(pugi::xml_node scope, std::string_view name);
/// The kind of the element find_element_by_name finds; empty when none or no kind.
std::optional<node_kind> find_node_kind(pugi::xml_node scope, std::string_view name);

/// The first element named `element_name` whose Name attribute equals `node_name`.
pugi::xml_node find_element_by_kind_and_name(pugi::xml_node scope, std::string_view element_name,
                                             std::string_view node_name);
/// The Category element whose pFeature list first names the feature.
pugi::xml_node find_category_of_feature(pugi::xml_node scope, std::string_view feature_name);

/// The T element named `node_name`, read, with the element it came from (so
/// that a caller can rewrite it in place). Provided for Category, Port,
/// IntReg, FloatReg, StringReg, Register, Command, Integer, Float, String,
/// Boolean and Enumeration.
template <class T>
std::optional<std::pair<T, pugi::xml_node>> find_and_read_node(pugi::xml_node scope, std::string_view node_name);

} // namespace genicam_gen
