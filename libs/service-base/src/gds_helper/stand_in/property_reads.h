// Stand-in for the typed setting reads of the service core and device model,
// which the logging set-up needs before those components exist. Replace these
// with the real definitions when they arrive; do not grow this file.
#pragma once

#include "gds_helper/property_store.h"

#include <expected>
#include <string>

namespace gds_helper {

/// The key's text; on failure the store's error code unchanged.
inline std::expected<std::string, std::error_code> read_string_property(const property_store_ro& store,
                                                                        std::string_view key)
{
    std::string value;
    if (auto ec = store.read_string(key, value))
        return std::unexpected(ec);
    return value;
}

/// The key read as an integer, true when non-zero; on failure the store's error code unchanged.
inline std::expected<bool, std::error_code> property_store_read_bool(const property_store_ro& store,
                                                                     std::string_view key)
{
    int64_t value = 0;
    if (auto ec = store.read_int64(key, value))
        return std::unexpected(ec);
    return value != 0;
}

} // namespace gds_helper
