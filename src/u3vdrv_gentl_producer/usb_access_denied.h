// The error a user gets whom the system keeps from a camera's USB device
// node: at the service's open of the camera (the service asks the node's
// access for its client) and at this process's own open for streaming.
#pragma once

#include "gentl_producer/Error.h"
#include "gentl_producer/gentl_api.h"

#include <string>

namespace u3vdrv::gentl {

/// GC_ERR_ACCESS_DENIED in one line that names the node and what grants
/// access to it (the installed udev rule: the seat's user and the group).
GenTL::Error usb_access_denied(const std::string& node);

} // namespace u3vdrv::gentl
