// Reads through a list of stores, the first success answering.
#include "gds_helper/property_store_chain.h"

namespace gds_helper {

property_store_chain::property_store_chain(std::vector<property_store_ro*> borrowed)
{
    for (auto* store : borrowed)
        add_store(store);
}

property_store_chain::property_store_chain(std::vector<std::unique_ptr<property_store_ro>> owned)
{
    add_store(std::move(owned));
}

void property_store_chain::add_store(property_store_ro* borrowed)
{
    if (borrowed != nullptr)
        stores_.push_back(borrowed);
}

void property_store_chain::add_store(std::unique_ptr<property_store_ro> owned)
{
    if (!owned)
        return;
    stores_.push_back(owned.get());
    owned_.push_back(std::move(owned));
}

void property_store_chain::add_store(std::vector<std::unique_ptr<property_store_ro>> owned)
{
    for (auto& store : owned)
        add_store(std::move(store));
}

template <typename T>
std::error_code property_store_chain::read_first(
    std::string_view key, T& value, std::error_code (property_store_ro::*read)(std::string_view, T&) const) const
{
    for (const auto* store : stores_) {
        if (!(store->*read)(key, value))
            return {};
    }
    return property_absent_error();
}

std::error_code property_store_chain::read_string(std::string_view key, std::string& value) const
{
    return read_first(key, value, &property_store_ro::read_string);
}

std::error_code property_store_chain::read_int64(std::string_view key, int64_t& value) const
{
    return read_first(key, value, &property_store_ro::read_int64);
}

std::error_code property_store_chain::read_double(std::string_view key, double& value) const
{
    return read_first(key, value, &property_store_ro::read_double);
}

std::shared_ptr<property_store_ro> property_store_chain::get_sub_store(std::string_view key) const
{
    for (const auto* store : stores_) {
        if (auto sub = store->get_sub_store(key))
            return sub;
    }
    return nullptr;
}

bool property_store_chain::has_entry(std::string_view key) const
{
    for (const auto* store : stores_) {
        if (store->has_entry(key))
            return true;
    }
    return false;
}

} // namespace gds_helper
