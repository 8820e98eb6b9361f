// The form of a description as a whole, apart from its nodes: the root's
// namespace (also as a prefix), its schema version, what follows the root and
// what the XML declaration says of the bytes. Descriptions whose form the
// GenICam reference implementation refuses are still loaded (a camera's
// description is its only one), each fault named in one warning for its maker.
#pragma once

#include <string_view>

namespace pugi {
class xml_document;
} // namespace pugi

namespace GenICam::impl {

/// Renames the elements of a root written with a namespace prefix
/// (<g:RegisterDescription xmlns:g="...">) to their local names, so that the
/// description reads as one written without it. Call inside the tree's
/// arena scope: new names are allocated by the XML library.
void drop_root_namespace_prefix(pugi::xml_document& xml);

/// Logs a warning for each fault of form the reference refuses: no or a
/// foreign namespace, a missing or garbled SchemaMajorVersion, text after the
/// root element, a UTF-16 declaration on 8-bit bytes. `text` is the bytes
/// the document was parsed from. Call before drop_root_namespace_prefix,
/// which leaves no trace of the prefix's namespace.
void warn_about_refused_form(const pugi::xml_document& xml, std::string_view text);

} // namespace GenICam::impl
