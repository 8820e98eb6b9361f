// The key/value interfaces through which both programs read and write their
// settings. A value is a 64-bit integer, a double or a text; a key can also lead
// to a nested store. Booleans are stored as the integers 0 and 1.
//
// Two typed reads on top of the interface give a text or a flag straight
// away, for the settings every program reads at start.
//
// Every operation reports a std::error_code: success is the default code; an
// absent key (and, in the map and environment stores, a value of another type)
// is generic code 22; a JSON member that cannot be converted is generic code 91.
// Stores have no locks: writes must not overlap any other access.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace gds_helper {

/// The code for "absent, or of another type".
inline std::error_code property_absent_error() { return std::make_error_code(std::errc::invalid_argument); }
/// The code for "present, but not convertible to the requested type".
inline std::error_code property_wrong_type_error() { return std::make_error_code(std::errc::wrong_protocol_type); }

class property_store_ro {
public:
    virtual std::error_code read_string(std::string_view key, std::string& value) const = 0;
    virtual std::error_code read_int64(std::string_view key, int64_t& value) const = 0;
    virtual std::error_code read_double(std::string_view key, double& value) const = 0;
    virtual ~property_store_ro() = default;
    virtual std::shared_ptr<property_store_ro> get_sub_store(std::string_view key) const = 0;
    virtual bool has_entry(std::string_view key) const = 0;
};

class property_store_rw : public property_store_ro {
public:
    virtual std::error_code write_string(std::string_view key, std::string_view value) = 0;
    virtual std::error_code write_int64(std::string_view key, int64_t value) = 0;
    virtual std::error_code write_double(std::string_view key, double value) = 0;
    virtual std::error_code remove_entry(std::string_view key) = 0;
    virtual std::shared_ptr<property_store_rw> get_or_create_sub_store(std::string_view key) = 0;
    /// Writes the store to its backing file, where it has one.
    virtual void flush_back() = 0;
};

/// The key's text; on failure the store's error code unchanged.
std::expected<std::string, std::error_code> read_string_property(const property_store_ro& store, std::string_view key);

/// The key read as an integer, true when non-zero; on failure the store's error code unchanged.
std::expected<bool, std::error_code> property_store_read_bool(const property_store_ro& store, std::string_view key);

} // namespace gds_helper
