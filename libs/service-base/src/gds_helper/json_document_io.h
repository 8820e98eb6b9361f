// Reading and writing the JSON text of property files, shared by the JSON
// store and the property-file merge. Internal to gds_helper: it exposes the
// JSON library's value type, so widely used headers do not include it.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace gds_helper {

enum class json_read_status {
    loaded,
    absent,  // no file at the path: nothing is logged
    failed,  // the file exists but cannot be read or parsed: a warning was logged
};

struct json_read_result {
    json_read_status status = json_read_status::absent;
    nlohmann::json value;
    /// The bytes the value was parsed from (loaded only): what a writer
    /// compares the file with before it replaces it.
    std::vector<std::byte> bytes = {};
};

/// Reads and parses the whole file; comments are allowed, nothing but white
/// space and comments may follow the value. With a nesting limit, a deeper
/// document is refused as malformed (writing it back would recurse that deep).
json_read_result read_json_file(const std::filesystem::path& path, int max_nesting = 0);

/// The property-file text of a document: members sorted, indent 4, non-ASCII
/// unescaped, doubles that stay doubles, non-finite doubles as null. Bytes
/// that are not valid UTF-8 (names read from cameras) become U+FFFD, so the
/// output is always valid JSON. No line break at the end.
std::string serialise_json(const nlohmann::json& document);

} // namespace gds_helper
