// Where the producer's Store features write a GenICam document: the folder
// named by "debug_directory", else a folder of the calling user's own under
// the temporary directory; the file is the base name (made safe: a camera's
// model name may hold "/" or "..") followed by ".xml". The file is replaced
// through a temporary file and a rename, so a planted link is never followed.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <filesystem>
#include <string_view>

namespace gds_helper {
class property_store_ro;
}

namespace gds_producer {

/// Always a path; the folder is not created.
std::filesystem::path debug_document_path(const gds_helper::property_store_ro& store, std::string_view base_name);

/// Writes `text` to debug_document_path(store, base_name), creating the
/// per-user default folder (mode 0700) when needed and refusing one that is
/// not a real folder of this user. -1001 "Failed to open file '{}'. Err: {}."
/// when it cannot be written.
GenTL::Error store_debug_document(const gds_helper::property_store_ro& store, std::string_view base_name,
                                  std::string_view text);

} // namespace gds_producer
