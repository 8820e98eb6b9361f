// Writes the generator's node records as GenICam XML (GenApi schema 1.1) into
// pugixml elements. Each write_node_xml clears the element it is given and
// writes the node into it, so the same call fills a freshly appended element
// or replaces an element of a loaded document in place. Writing never fails;
// a null element handle is left alone.
#pragma once

#include "genicam_gen/document_info.h"
#include "genicam_gen/node_variant.h"

namespace pugi {
class xml_node;
}

namespace genicam_gen {

/// Names the element and writes the attributes and elements common to every node.
void write_node_base_xml(pugi::xml_node element, const char* element_name, const node_base& node);
/// Writes the elements common to the register kinds (after the common part).
void write_register_base_xml(pugi::xml_node element, const register_base& node);

void write_node_xml(pugi::xml_node element, const Port& node);
void write_node_xml(pugi::xml_node element, const IntReg& node);
void write_node_xml(pugi::xml_node element, const FloatReg& node);
void write_node_xml(pugi::xml_node element, const StringReg& node);
void write_node_xml(pugi::xml_node element, const MaskedIntReg& node);
void write_node_xml(pugi::xml_node element, const Register& node);
void write_node_xml(pugi::xml_node element, const Boolean& node);
void write_node_xml(pugi::xml_node element, const String& node);
void write_node_xml(pugi::xml_node element, const Command& node);
void write_node_xml(pugi::xml_node element, const Integer& node);
void write_node_xml(pugi::xml_node element, const Float& node);
void write_node_xml(pugi::xml_node element, const Enumeration& node);
void write_node_xml(pugi::xml_node element, const Category& node);
void write_node_xml(pugi::xml_node element, const IntConverter& node);
void write_node_xml(pugi::xml_node element, const Converter& node);
void write_node_xml(pugi::xml_node element, const IntSwissKnife& node);
void write_node_xml(pugi::xml_node element, const SwissKnife& node);
/// Writes the record in force.
void write_node_xml(pugi::xml_node element, const node_variant& node);

/// Clears the element, names it RegisterDescription and writes the root attributes.
void write_document_info_xml(pugi::xml_node element, const document_info& info);

} // namespace genicam_gen
