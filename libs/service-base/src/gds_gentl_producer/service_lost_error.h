// The errors a consumer gets when the service ends this process's
// connection (it stopped, was restarted or was killed): raised as the
// device's error event, and answered by the stop of an acquisition the loss
// ended, since the camera could not be told to stop. The connection does not
// come back by itself: a new system (TLOpen) connects to the service again.
#pragma once

#include "gds_gentl_producer/producer_globals.h"
#include "gentl_producer/Error.h"
#include "ipc_rpc/rpc_error_category.h"

#include <fmt/format.h>

#include <string_view>
#include <system_error>

namespace gds_producer {

/// `code` is the RPC layer's `value`. Compared by the category's address and
/// the value: no member of a category is called, since a consumer's own
/// clean-up at exit may stop a stream after the static categories are gone.
inline bool is_rpc_status(const std::error_code& code, ipc_rpc::status value) noexcept
{
    return &code.category() == &ipc_rpc::rpc_error_category() && code.value() == static_cast<int>(value);
}

/// The connection ended under a call (42, "Connection was closed").
inline bool is_service_lost(const std::error_code& code) noexcept
{
    return is_rpc_status(code, ipc_rpc::status::connection_closed);
}

/// The device's error event: GC_ERR_IO, what happened to the camera
/// `device_id` and what to do, short enough for the event's 255 bytes.
inline GenTL::Error service_lost_error(std::string_view device_id)
{
    return {GenTL::GC_ERR_IO,
            fmt::format("Connection to the service {0} lost (stopped, restarted or killed); any acquisition of {1} "
                        "has ended. Start the service (systemctl start {0}), then TLClose, TLOpen and reopen the camera.",
                        get_service_program(), device_id)};
}

/// A stop's answer when the loss ended its acquisition: GC_ERR_IO.
inline GenTL::Error untold_stop_error(std::string_view device_id)
{
    return {GenTL::GC_ERR_IO,
            fmt::format("The camera {1} could not be told to stop its acquisition: the connection to the service {0} "
                        "ended (it stopped, was restarted or was killed). The acquisition has ended in this process; "
                        "start the service if it does not run (systemctl start {0}), then close the system "
                        "(TLClose), open it again and reopen the camera.",
                        get_service_program(), device_id)};
}

} // namespace gds_producer
