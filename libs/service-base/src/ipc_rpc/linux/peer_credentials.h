// Who is on the other end of a control socket, as the kernel says (never as
// the peer says).
#pragma once

#include <sys/types.h>

#include <expected>
#include <system_error>

namespace ipc_rpc::impl_linux {

struct peer_credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// SO_PEERCRED of a connected unix-domain socket.
std::expected<peer_credentials, std::error_code> read_peer_credentials(int socket_fd) noexcept;

} // namespace ipc_rpc::impl_linux
