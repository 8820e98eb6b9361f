// Level names as the service offers them to clients: spdlog's numbers with
// short names (the library itself says "warning" where clients see "warn").
#include "gds_helper/log/log_level_enum_entries.h"

namespace gds_service {

std::vector<genicam_gen::EnumEntry> make_log_level_enum_entries()
{
    return {{"trace", 0}, {"debug", 1}, {"info", 2}, {"warn", 3}, {"error", 4}, {"critical", 5}, {"off", 6}};
}

} // namespace gds_service
