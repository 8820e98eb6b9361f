// Merging a JSON property file into any writable store: the file's top-level
// scalars (numbers, texts, booleans as 1 and 0) are written key by key, so
// several files merged in turn override each other, the later file winning.
// Keys that are empty or begin with "_" or "$" are notes and never merged;
// nested objects, arrays and nulls are skipped.
#pragma once

#include <filesystem>

namespace gds_helper {

class property_store_rw;

/// True when at least one item was written. A missing file gives false
/// silently; a file that exists but cannot be read or parsed gives false with
/// a warning and leaves the store unchanged. A file that holds no object, and
/// each known setting of the wrong type or range (left unwritten), give one
/// warning each (see operator_message.h).
bool load_property_store_from_json_file(property_store_rw& store, const std::filesystem::path& path);

} // namespace gds_helper
