// The in-memory property store: each program's central settings store, and the
// store behind every sub-store of another map store. Entries are ordered by
// byte-wise key comparison; a value is never converted to another type.
// A sub-store is shared: whoever obtained it keeps it alive (detached) after it
// was replaced or removed in its parent.
#pragma once

#include "gds_helper/property_store.h"

#include <map>
#include <variant>

namespace gds_helper {

class property_store_map final : public property_store_rw {
public:
    struct entry {
        std::variant<int64_t, double, std::string> value;
        std::shared_ptr<property_store_map> sub_store;
    };

    property_store_map() = default;

    std::error_code read_string(std::string_view key, std::string& value) const override;
    std::error_code read_int64(std::string_view key, int64_t& value) const override;
    std::error_code read_double(std::string_view key, double& value) const override;
    std::shared_ptr<property_store_ro> get_sub_store(std::string_view key) const override;
    bool has_entry(std::string_view key) const override;

    std::error_code write_string(std::string_view key, std::string_view value) override;
    std::error_code write_int64(std::string_view key, int64_t value) override;
    std::error_code write_double(std::string_view key, double value) override;
    std::error_code remove_entry(std::string_view key) override;
    std::shared_ptr<property_store_rw> get_or_create_sub_store(std::string_view key) override;
    void flush_back() override {}

    /// Copies every entry of `other` in, replacing entries with the same key.
    /// Each copied sub-store becomes a new map holding copies of its entries;
    /// the sub-stores below those stay shared.
    void merge_from(const property_store_map& other);

    const std::map<std::string, entry, std::less<>>& entries() const { return entries_; }

private:
    const entry* find(std::string_view key) const;
    void assign(std::string_view key, entry&& value);

    std::map<std::string, entry, std::less<>> entries_;
};

} // namespace gds_helper
