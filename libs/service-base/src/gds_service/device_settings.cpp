// The process-wide settings source of device objects.
#include "gds_service/device_settings.h"

#include "gds_helper/property_store.h"

#include <cstdint>
#include <mutex>

namespace gds_service {

namespace {

std::mutex store_mutex;
const gds_helper::property_store_ro* registered_store = nullptr; // guarded by store_mutex

} // namespace

void set_device_settings_store(const gds_helper::property_store_ro* store)
{
    std::lock_guard lock(store_mutex);
    registered_store = store;
}

bool device_setting_is_set(std::string_view key)
{
    std::lock_guard lock(store_mutex);
    std::int64_t value = 0;
    return registered_store != nullptr && !registered_store->read_int64(key, value) && value != 0;
}

} // namespace gds_service
