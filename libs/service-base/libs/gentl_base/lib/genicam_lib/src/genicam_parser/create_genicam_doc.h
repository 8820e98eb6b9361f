// Creation of a GenICam document from a description's XML. The caller owns
// the result; every node and text it hands out lives as long as it does.
#pragma once

#include "genicam_parser/igenicam_doc.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace pugi {
class xml_document;
} // namespace pugi

namespace GenICam {

/// Bits 8 to 15 of the options: 1 makes register nodes without a Cachable
/// element uncached; 0 (what the service passes) keeps their defaults. Bits
/// 0 to 7 are kept and have no effect.
///
/// Null, with the reason logged, when the text is not well-formed XML with a
/// root element, or when memory ran out while building.
std::unique_ptr<IGenICamDoc> create_genicam_doc(std::string_view xml, std::uint16_t options);
std::unique_ptr<IGenICamDoc> create_genicam_doc(std::span<const std::byte> xml, std::uint16_t options);
/// From an already parsed tree, which the document takes over; null only when
/// memory ran out.
std::unique_ptr<IGenICamDoc> create_genicam_doc(pugi::xml_document&& xml, std::uint16_t options);

} // namespace GenICam
