// Entry-list edits of the Enumeration record, and entries made from PFNC
// pixel-format codes.
#include "genicam_gen/enumeration.h"

#include "gds_helper/pixel_format_names.h"

#include <algorithm>

namespace genicam_gen {

// The reference points into the EnumEntries vector, so a later add or keep_entries may invalidate
// it.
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
    // Counted before the append: an empty list gives 0 and a list of three gives 3, whatever
    // Values those entries hold.
    const auto value = static_cast<std::int64_t>(EnumEntries.size());
    return add_entry(std::move(name), std::move(display_name), value);
}

EnumEntry* Enumeration::add_pixel_format_entry(std::uint32_t pixel_format)
{
    auto entry = make_pixel_format_entry(pixel_format);
    if (!entry)
        return nullptr;
    // The pointer, like add_entry's reference, lasts only until the entry list next changes.
    return &EnumEntries.emplace_back(std::move(*entry));
}

void Enumeration::keep_entries(const std::vector<std::string>& names)
{
    // An empty `names` clears the list, a listed name without an entry is ignored, and entries
    // sharing a listed Name all stay.
    std::erase_if(EnumEntries, [&names](const EnumEntry& entry) {
        return std::ranges::find(names, entry.Name) == names.end();
    });
}

std::optional<EnumEntry> make_pixel_format_entry(std::uint32_t pixel_format)
{
    const char* name = gds_helper::pixel_format_name(pixel_format);
    const char* display_text = gds_helper::pixel_format_display_name(pixel_format);
    // Checked before the assignments below, because a std::string must not be assigned from a null
    // pointer.
    if (name == nullptr || display_text == nullptr)
        return std::nullopt;
    EnumEntry entry;
    entry.Name = name;
    entry.DisplayName = name;
    entry.Description = display_text;
    entry.ToolTip = display_text;
    entry.Value = static_cast<std::int64_t>(pixel_format);
    return entry;
}

} // namespace genicam_gen
