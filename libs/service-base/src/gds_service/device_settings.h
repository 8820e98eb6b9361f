// The settings store device objects read their switches from: the running
// service's settings, or none (every switch off) in a process without one.
#pragma once

#include <string_view>

namespace gds_helper {
class property_store_ro;
}

namespace gds_service {

/// Null leaves every switch off. The store must outlive its registration.
void set_device_settings_store(const gds_helper::property_store_ro* store);
/// True when the key holds a non-zero integer.
bool device_setting_is_set(std::string_view key);

} // namespace gds_service
