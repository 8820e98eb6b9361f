// The process-wide GenICam document cache and the base directory it uses.
#include "gds_service/genicam_cache_dir.h"

#include <mutex>

namespace gds_service {

namespace {

std::mutex base_dir_mutex;
std::filesystem::path& base_dir_storage()
{
    // Built on first use, so a call during another file's static initialisation still finds it
    // constructed.
    static std::filesystem::path base;
    return base;
}

std::filesystem::path recorded_base_dir()
{
    std::lock_guard lock(base_dir_mutex);
    // The returned copy is made before the lock is released.
    return base_dir_storage();
}

} // namespace

void set_genicam_cache_base_dir(std::filesystem::path base_dir)
{
    std::lock_guard lock(base_dir_mutex);
    base_dir_storage() = std::move(base_dir);
}

const genicam_document_cache& service_genicam_cache()
{
    // The recorded path is read only while this static initialises; if it is still empty then,
    // caching stays off for the process's lifetime.
    static const genicam_document_cache cache(recorded_base_dir());
    return cache;
}

std::filesystem::path get_genicam_cache_dir()
{
    return service_genicam_cache().directory();
}

} // namespace gds_service
