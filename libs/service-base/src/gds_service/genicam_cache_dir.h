// The service's one GenICam document cache. Its folder is worked out once per
// process, at the first use, from the service's cache directory; a folder that
// cannot be created is not tried again until the service restarts.
#pragma once

#include <filesystem>

#include "gds_service/genicam_document_cache.h"

namespace gds_service {

/// Records the service's cache directory; the service instance calls it when
/// it learns the directory, before any camera is opened. Later calls change
/// nothing once the cache has been set up.
void set_genicam_cache_base_dir(std::filesystem::path base_dir);

/// The process's cache, set up on the first call (concurrent first callers wait).
const genicam_document_cache& service_genicam_cache();

/// A copy of the process's cache folder; empty when caching is off.
std::filesystem::path get_genicam_cache_dir();

} // namespace gds_service
