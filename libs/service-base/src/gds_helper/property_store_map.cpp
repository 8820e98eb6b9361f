// The in-memory property store and its sub-stores.
#include "gds_helper/property_store_map.h"

namespace gds_helper {

const property_store_map::entry* property_store_map::find(std::string_view key) const
{
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void property_store_map::assign(std::string_view key, entry&& value)
{
    auto it = entries_.lower_bound(key);
    if (it == entries_.end() || it->first != key)
        it = entries_.emplace_hint(it, std::string(key), entry{});
    it->second = std::move(value);
}

namespace {
template <typename T>
std::error_code read_as(const property_store_map::entry* e, T& out)
{
    if (e == nullptr)
        return property_absent_error();
    const T* v = std::get_if<T>(&e->value);
    if (v == nullptr)
        return property_absent_error();
    out = *v;
    return {};
}
} // namespace

std::error_code property_store_map::read_string(std::string_view key, std::string& value) const
{
    return read_as(find(key), value);
}

std::error_code property_store_map::read_int64(std::string_view key, int64_t& value) const
{
    return read_as(find(key), value);
}

std::error_code property_store_map::read_double(std::string_view key, double& value) const
{
    return read_as(find(key), value);
}

std::shared_ptr<property_store_ro> property_store_map::get_sub_store(std::string_view key) const
{
    const entry* e = find(key);
    return e ? e->sub_store : nullptr;
}

bool property_store_map::has_entry(std::string_view key) const
{
    return entries_.contains(key);
}

std::error_code property_store_map::write_string(std::string_view key, std::string_view value)
{
    assign(key, entry{std::string(value), nullptr});
    return {};
}

std::error_code property_store_map::write_int64(std::string_view key, int64_t value)
{
    assign(key, entry{value, nullptr});
    return {};
}

std::error_code property_store_map::write_double(std::string_view key, double value)
{
    assign(key, entry{value, nullptr});
    return {};
}

std::error_code property_store_map::remove_entry(std::string_view key)
{
    auto it = entries_.find(key);
    if (it == entries_.end())
        return property_absent_error();
    entries_.erase(it);
    return {};
}

std::shared_ptr<property_store_rw> property_store_map::get_or_create_sub_store(std::string_view key)
{
    auto it = entries_.lower_bound(key);
    if (it != entries_.end() && it->first == key)
        return it->second.sub_store;
    auto sub = std::make_shared<property_store_map>();
    entries_.emplace_hint(it, std::string(key), entry{std::string(), sub});
    return sub;
}

void property_store_map::merge_from(const property_store_map& other)
{
    for (const auto& [key, e] : other.entries_) {
        entry copy{e.value, nullptr};
        if (e.sub_store) {
            copy.sub_store = std::make_shared<property_store_map>();
            copy.sub_store->entries_ = e.sub_store->entries_;
        }
        assign(key, std::move(copy));
    }
}

} // namespace gds_helper
