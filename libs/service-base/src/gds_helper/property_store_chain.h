// A read-only face over several stores: each read is answered by the first
// store that succeeds; a store that fails for any reason is passed over, and
// when none succeeds the chain reports code 22. Borrowed stores must outlive
// the chain; owned stores are destroyed with it.
#pragma once

#include "gds_helper/property_store.h"

#include <vector>

namespace gds_helper {

class property_store_chain final : public property_store_ro {
public:
    property_store_chain() = default;
    explicit property_store_chain(std::vector<property_store_ro*> borrowed);
    explicit property_store_chain(std::vector<std::unique_ptr<property_store_ro>> owned);

    property_store_chain(const property_store_chain&) = delete;
    property_store_chain& operator=(const property_store_chain&) = delete;

    void add_store(property_store_ro* borrowed);
    void add_store(std::unique_ptr<property_store_ro> owned);
    void add_store(std::vector<std::unique_ptr<property_store_ro>> owned);

    std::error_code read_string(std::string_view key, std::string& value) const override;
    std::error_code read_int64(std::string_view key, int64_t& value) const override;
    std::error_code read_double(std::string_view key, double& value) const override;
    std::shared_ptr<property_store_ro> get_sub_store(std::string_view key) const override;
    bool has_entry(std::string_view key) const override;

private:
    template <typename T>
    std::error_code read_first(std::string_view key, T& value,
                               std::error_code (property_store_ro::*read)(std::string_view, T&) const) const;

    std::vector<property_store_ro*> stores_;
    std::vector<std::unique_ptr<property_store_ro>> owned_;
};

} // namespace gds_helper
