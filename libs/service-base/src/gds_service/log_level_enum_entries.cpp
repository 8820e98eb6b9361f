// Level names as the service offers them to clients: spdlog's numbers with
// short names (the library itself says "warning" where clients see "warn").
#include "gds_service/log_level_enum_entries.h"

#include <iterator>
#include <utility>

namespace gds_service {

std::vector<genicam_gen::EnumEntry> make_log_level_enum_entries()
{
    static constexpr std::pair<const char*, std::int64_t> levels[] = {
        {"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"critical", 5}, {"off", 6}};
    std::vector<genicam_gen::EnumEntry> entries;
    entries.reserve(std::size(levels));
    for (const auto& [name, value] : levels) {
        genicam_gen::EnumEntry entry;
        entry.Name = name;
        entry.Value = value;
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace gds_service
