// The log channel of the service's generic layer: its lines go to the default channel.
#pragma once

#include "gds_helper/log/log.h"

namespace gds_service {

inline constexpr int log_channel = gds_helper::log::channel::def;

} // namespace gds_service
