// The camera registers a write of a feature reaches, as a GenICam
// description declares them: the register the feature's pValue names
// (followed through further pValue links), or the feature itself when it is
// a register or an entry of one. Used to know which camera writes start or
// stop an acquisition.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace gds_service {

struct register_range {
    std::uint64_t address = 0;
    std::uint64_t length = 0;

    /// Whether [address, address + length) shares a byte with this range.
    bool overlaps(std::uint64_t at, std::uint64_t bytes) const noexcept
    {
        return bytes != 0 && length != 0 && at <= address + (length - 1) && address <= at + (bytes - 1);
    }
};

/// The ranges of the registers behind `features` in the description `xml`.
/// A feature the description lacks, or whose register's address is computed
/// (pAddress, a formula) rather than given, contributes nothing; so does a
/// text that is no XML.
std::vector<register_range> feature_register_ranges(std::string_view xml, std::span<const std::string_view> features);

} // namespace gds_service
