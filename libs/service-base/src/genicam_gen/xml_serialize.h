// Turning a generated GenICam document into text and writing that text to a
// file. The text is pugixml's print of the document: one tab per nesting
// level, UTF-8, no byte-order mark, and a declaration only when the document
// holds a declaration node.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace pugi {
class xml_node;
}

namespace genicam_gen {

std::string serialize_to_string(const pugi::xml_node& document);

/// Replaces the file's contents with the text, byte for byte; a reader never
/// sees a half-written file. Open and write failures are reported
/// (generic-category errno codes), and the old file then stays as it was.
std::error_code write_xml_file(const std::filesystem::path& path, std::string_view text);

} // namespace genicam_gen
