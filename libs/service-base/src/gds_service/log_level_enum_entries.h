// The seven entries of the service's "ServiceLogLevel" enumeration feature,
// one per spdlog level, in level order.
#pragma once

#include "genicam_gen/enumeration.h"

#include <vector>

namespace gds_service {

std::vector<genicam_gen::EnumEntry> make_log_level_enum_entries();

} // namespace gds_service
