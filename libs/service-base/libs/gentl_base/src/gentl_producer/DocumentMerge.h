// Completes a generated module document with a second GenICam document (the
// service's, for the system, interface and device modules): categories unite
// their members, a node the generated document lacks is appended flat under
// its root, and a node it has is replaced only by one of higher MergePriority.
// The generated document keeps its header.
#pragma once

#include "gentl_producer/Error.h"

#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

namespace GenTL::Producer::Util {

/// The merged text (declaration "1.0", tab-indented, UTF-8, comments gone),
/// or an empty text when either text does not parse or lacks a
/// RegisterDescription element.
std::string merge_genicam_documents(std::string_view generated, std::string_view extra);

/// Merges `incoming` into `destination`; false when either has no RegisterDescription.
bool merge_documents_into(pugi::xml_document& destination, const pugi::xml_document& incoming);

/// What the description builder does with an extra document: on success the
/// merged text replaces `document`; on failure `document` stays the generated
/// one, a warning is logged and the failure is returned, so a module never
/// publishes an empty document as if all were well.
Error merge_into_generated(std::string& document, std::string_view extra);

} // namespace GenTL::Producer::Util
