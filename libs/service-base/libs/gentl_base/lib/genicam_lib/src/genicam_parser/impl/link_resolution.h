// Finders for the links a node names in its child elements, used while the
// document resolves its nodes. Names are looked up through the document
// services; a name that matches no node is logged and gives null.
#pragma once

#include "genicam_parser/math_parser/tvalue.h"

#include <optional>
#include <string_view>
#include <utility>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam {
class INode;
} // namespace GenICam

namespace GenICam::impl {

class document_services;

/// A link {node, integer 0} or a constant {null, value}.
using link_or_value = std::pair<INode*, math_parser::tValue>;

/// The link when the link text is given (a constant beside it is logged and
/// ignored), else the number at the start of the constant text.
std::optional<link_or_value> resolve_link_or_value_from_contents(document_services& services,
                                                                 const pugi::xml_node& element,
                                                                 std::string_view constant_text,
                                                                 std::string_view link_text);
/// The same for two named children, such as "Min" and "pMin".
std::optional<link_or_value> resolve_link_or_value(document_services& services, const pugi::xml_node& element,
                                                   const char* constant_name, const char* link_name);
/// The node named by the child's text; null without a message when none.
INode* find_linked_node(document_services& services, const pugi::xml_node& element, const char* child_name);
/// The node named by a state-link child (pIsImplemented, ...), which must be
/// readable as a bool (Integer, Float, Enumeration or Boolean).
INode* resolve_xml_node_element_target(document_services& services, const pugi::xml_node& element,
                                       const char* child_name);

} // namespace GenICam::impl
