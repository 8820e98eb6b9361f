// Readers of the small typed child elements that many node kinds share
// (Sign, Representation, AccessMode, Cachable, ...). Each reads the child's
// text, returns the schema's default when the child is absent or empty, and
// logs the element and text before returning the default for a text it does
// not recognise. Texts are views into the document's XML.
#pragma once

#include "genicam_parser/genicam_enums.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

std::optional<Sign_t> get_element_Sign(const pugi::xml_node& element);
DisplayNotation_t get_element_DisplayNotation(const pugi::xml_node& element);
YesNo_t get_element_IsLinear(const pugi::xml_node& element);
Access_t get_element_ImposedAccessMode(const pugi::xml_node& element);
Access_t get_element_AccessMode(const pugi::xml_node& element);
/// LittleEndian when absent, empty or unrecognised.
Endianess_t get_element_Endianess(const pugi::xml_node& element);
FloatRepresentation_t get_element_FloatRepresentation(const pugi::xml_node& element);
IntRepresentation_t get_element_IntRepresentation(const pugi::xml_node& element);
/// 6 by default; kept as a 32-bit value.
std::int64_t get_element_DisplayPrecision(const pugi::xml_node& element);
Slope_t get_element_Slope(const pugi::xml_node& element);
std::optional<CachingMode_t> get_element_Cachable(const pugi::xml_node& element);
/// Decimal or "0x" hexadecimal; no value (and no message) when absent or unparsable.
std::optional<std::uint64_t> get_element_PollingTime(const pugi::xml_node& element);
std::string_view get_element_Unit(const pugi::xml_node& element);

/// The text of a named child; empty when absent.
std::string_view get_element_text(const pugi::xml_node& element, const char* child_name);
/// The text of a named attribute; a null view when absent.
std::string_view get_attribute_text(const pugi::xml_node& element, const char* attribute_name);
/// The element's own text.
std::string_view get_node_text(const pugi::xml_node& element);
std::size_t count_child_elements(const pugi::xml_node& element, const char* child_name);
/// The number of child elements (texts not counted).
std::size_t count_children(const pugi::xml_node& element);
/// The text of the named child of the element's Extension child.
std::string_view get_extension_text(const pugi::xml_node& element, const char* child_name);

} // namespace GenICam::impl
