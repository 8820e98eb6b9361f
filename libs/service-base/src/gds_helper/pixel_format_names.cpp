// Name look-ups over the pixel-format name table: a binary search in a copy
// of the table that is sorted at compile time, so the table itself can stay
// grouped by family and a lookup never allocates.
#include "gds_helper/pixel_format_names.h"

#include "gds_helper/pixel_format_name_table.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace gds_helper {
namespace {

using detail::pixel_format_name_entry;

constexpr auto sorted_names = [] {
    std::array<pixel_format_name_entry, std::size(detail::pixel_format_names)> sorted{};
    std::ranges::copy(detail::pixel_format_names, sorted.begin());
    std::ranges::sort(sorted, {}, &pixel_format_name_entry::value);
    return sorted;
}();

static_assert(std::ranges::adjacent_find(sorted_names, {}, &pixel_format_name_entry::value) == sorted_names.end(),
              "every pixel-format value is named once");

const pixel_format_name_entry* find_entry(uint32_t pixel_format, pixel_name_table table) noexcept
{
    if (table == pixel_name_table::producer) {
        for (const auto& difference : detail::producer_pixel_format_name_differences)
            if (difference.value == pixel_format)
                return &difference;
    }
    const auto it = std::ranges::lower_bound(sorted_names, pixel_format, {}, &pixel_format_name_entry::value);
    if (it == sorted_names.end() || it->value != pixel_format)
        return nullptr;
    return &*it;
}

} // namespace

const char* pixel_format_name(uint32_t pixel_format, pixel_name_table table) noexcept
{
    const auto* entry = find_entry(pixel_format, table);
    return entry ? entry->name : nullptr;
}

const char* pixel_format_display_name(uint32_t pixel_format, pixel_name_table table) noexcept
{
    const auto* entry = find_entry(pixel_format, table);
    return entry ? entry->display_name : nullptr;
}

} // namespace gds_helper
