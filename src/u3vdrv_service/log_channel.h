// The log channel of the USB3 Vision service: its lines go to the default channel.
#pragma once

#include "gds_helper/log/log.h"

namespace u3vdrv_service {

inline constexpr int log_channel = gds_helper::log::channel::def;

} // namespace u3vdrv_service
