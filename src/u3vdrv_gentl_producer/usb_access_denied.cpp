// The refused access to a camera's USB device node, as its user reads it.
#include "u3vdrv_gentl_producer/usb_access_denied.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

#include <fmt/format.h>

namespace u3vdrv::gentl {

GenTL::Error usb_access_denied(const std::string& node)
{
    namespace log = gds_helper::log;
    GDS_LOG_LIMITED(log::level::error, log::channel::def, "Permission denied to open {} for this data stream.", node);
    // One line: the node, what grants access to it and how to join.
    return {GenTL::GC_ERR_ACCESS_DENIED,
            fmt::format("Permission denied to open {}, the camera's USB device, for streaming: the udev rule "
                        "60-orv-gentl-u3v.rules gives it to the seat's user and the group orv-gentl-u3v (usermod "
                        "-aG orv-gentl-u3v <user>, then log in again).",
                        node)};
}

} // namespace u3vdrv::gentl
