// The Enumeration record with its EnumEntry records, and the edits of the
// entry list: adding entries (also from a pixel-format code) and keeping only
// named ones. The GenTL producer prunes its pixel-format lists this way.
#pragma once

#include "genicam_gen/node_base.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace genicam_gen {

struct EnumEntry : node_base {
    link_list pInvalidator;
    std::int64_t Value = 0;
    std::optional<double> NumericValue;
    std::string Symbolic;
    std::optional<GenICam::YesNo_t> IsSelfClearing;

    friend bool operator==(const EnumEntry&, const EnumEntry&) = default;
};

struct Enumeration : node_base {
    link_list pInvalidator;
    std::optional<GenICam::YesNo_t> Streamable;
    /// The EnumEntry children in document order.
    std::vector<EnumEntry> EnumEntries;
    value_or_link<std::int64_t> Value;
    link_list pSelected;
    std::optional<std::uint64_t> PollingTime;

    /// Appends an entry; no name check, so a second entry of a name follows the first.
    EnumEntry& add_entry(std::string name, std::string display_name, std::int64_t value);
    /// As above with the number of entries held before the call as Value.
    EnumEntry& add_entry(std::string name, std::string display_name);
    /// Appends the entry make_pixel_format_entry builds for the code; null,
    /// and nothing added, when the pixel-format tables do not name the code.
    EnumEntry* add_pixel_format_entry(std::uint32_t pixel_format);
    /// Removes every entry whose Name is not listed; the others keep their order.
    void keep_entries(const std::vector<std::string>& names);

    friend bool operator==(const Enumeration&, const Enumeration&) = default;
};

/// The entry of a PFNC pixel format: Name and DisplayName are its name
/// ("Mono8"), Description and ToolTip its display text, Value the code.
/// Empty when the pixel-format tables lack either text for the code.
std::optional<EnumEntry> make_pixel_format_entry(std::uint32_t pixel_format);

} // namespace genicam_gen
