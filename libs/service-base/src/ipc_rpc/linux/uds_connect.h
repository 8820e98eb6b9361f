// The client's side of the control socket: a blocking connect to the
// service's socket path, on the client's connection thread.
#pragma once

#include "ipc_rpc/linux/uds_channel.h"

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace ipc_rpc::impl_linux {

/// A connected channel whose socket belongs to `loop`, or the error of the
/// failed step (ENAMETOOLONG for a path the socket address cannot hold,
/// ENOENT when no socket file exists, ECONNREFUSED when nobody listens).
std::expected<std::shared_ptr<uds_channel>, std::error_code> connect_uds_channel(asio::io_context& loop,
                                                                                 const std::string& path);

} // namespace ipc_rpc::impl_linux
