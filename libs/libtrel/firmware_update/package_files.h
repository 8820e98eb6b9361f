// The members of a firmware package archive: path inside the archive (as the
// archive library reports it, compared byte-wise) to the member's bytes.
//
// Packages come from any local client, so reading is bounded: a member, the
// sum of all members and their number are capped before anything is
// allocated for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace libtrel::firmware_update {

using package_files = std::map<std::string, std::vector<std::uint8_t>>;

struct package_limits {
    // Largest member, and largest upload item a manifest may make.
    std::size_t max_member_bytes = std::size_t{64} << 20;
    // Largest sum of all members, and of all upload items of a plan.
    std::size_t max_total_bytes = std::size_t{128} << 20;
    std::size_t max_members = 1024;
};

} // namespace libtrel::firmware_update
