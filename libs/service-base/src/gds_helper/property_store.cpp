// The typed reads on top of the property-store interface.
#include "gds_helper/property_store.h"

namespace gds_helper {

std::expected<std::string, std::error_code> read_string_property(const property_store_ro& store, std::string_view key)
{
    std::string value;
    if (const std::error_code failed = store.read_string(key, value))
        return std::unexpected(failed);
    return value;
}

std::expected<bool, std::error_code> property_store_read_bool(const property_store_ro& store, std::string_view key)
{
    int64_t value = 0;
    if (const std::error_code failed = store.read_int64(key, value))
        return std::unexpected(failed);
    return value != 0;
}

} // namespace gds_helper
