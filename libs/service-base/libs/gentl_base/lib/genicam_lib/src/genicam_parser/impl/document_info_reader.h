// Reads a description's identity (model, vendor, schema and file versions,
// GUIDs) from the attributes of its root element.
#pragma once

#include "genicam_parser/document_info.h"

namespace pugi {
class xml_node;
} // namespace pugi

namespace GenICam::impl {

/// Absent or unparsable attributes keep the defaults of document_info; GUIDs
/// default to 36 '0' characters.
document_info read_document_info(const pugi::xml_node& root);

} // namespace GenICam::impl
