// The client's side of the control socket: a blocking connect to the
// service's socket path, on the client's connection thread, and the check of
// who answers. The socket lies in a folder every user may write, so the
// listener must prove (by the kernel's credentials) that it runs as root or
// as this client's own user before anything is sent to it or taken from it.
#pragma once

#include "ipc_rpc/linux/uds_channel.h"

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace ipc_rpc::impl_linux {

/// Whether a listener running as `listener_uid` may serve a client running
/// as `own_uid`: root, or the client's own user.
constexpr bool trusted_service_uid(uid_t listener_uid, uid_t own_uid) noexcept
{
    return listener_uid == 0 || listener_uid == own_uid;
}

/// A connected channel whose socket belongs to `loop`, or the error of the
/// failed step (ENAMETOOLONG for a path the socket address cannot hold,
/// ENOENT when no socket file exists, ECONNREFUSED when nobody listens,
/// EACCES when the listener runs as another user than root or this one; that
/// refusal is logged with the path and the uid found).
std::expected<std::shared_ptr<uds_channel>, std::error_code> connect_uds_channel(asio::io_context& loop,
                                                                                 const std::string& path);

} // namespace ipc_rpc::impl_linux
