// Entry-list edits of the Enumeration record.
#include "genicam_gen/enumeration.h"

#include <algorithm>

namespace genicam_gen {

EnumEntry& Enumeration::add_entry(std::string name, std::string display_name, std::int64_t value)
{
    auto& entry = EnumEntries.emplace_back();
    entry.Name = std::move(name);
    entry.DisplayName = std::move(display_name);
    entry.Value = value;
    return entry;
}

EnumEntry& Enumeration::add_entry(std::string name, std::string display_name)
{
    const auto value = static_cast<std::int64_t>(EnumEntries.size());
    return add_entry(std::move(name), std::move(display_name), value);
}

void Enumeration::keep_entries(const std::vector<std::string>& names)
{
    std::erase_if(EnumEntries, [&names](const EnumEntry& entry) {
        return std::ranges::find(names, entry.Name) == names.end();
    });
}

} // namespace genicam_gen
