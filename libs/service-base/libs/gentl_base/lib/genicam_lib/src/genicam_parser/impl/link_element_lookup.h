// Which element of a node's description a link's text was read from, found
// by the text's own storage: the parser reads link texts in place from the
// XML tree, so the pointer identifies the element (or attribute) exactly.
#pragma once

#include <string_view>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

/// The name of the element below `owner` (a StructEntry's links come from its
/// StructReg: then below its parent, outside the other nodes there) whose text
/// is `text`; an attribute's name for an attribute's text (its element's for a
/// Name attribute: an embedded node); empty when none holds it.
std::string_view link_element_name(const pugi::xml_node& owner, std::string_view text);

} // namespace GenICam::impl
