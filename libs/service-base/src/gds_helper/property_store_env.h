// A read-only store that answers every key from the process environment: the
// key is the variable's name, verbatim. A number is the whole value (no
// leading sign "+", no white space, nothing after it): a value with anything
// else reads as no number.
#pragma once

#include "gds_helper/property_store.h"

namespace gds_helper {

class property_store_env final : public property_store_ro {
public:
    std::error_code read_string(std::string_view key, std::string& value) const override;
    std::error_code read_int64(std::string_view key, int64_t& value) const override;
    std::error_code read_double(std::string_view key, double& value) const override;
    std::shared_ptr<property_store_ro> get_sub_store(std::string_view) const override { return nullptr; }
    bool has_entry(std::string_view key) const override;
};

} // namespace gds_helper
