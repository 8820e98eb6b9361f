// Who is on the other end of a control socket, as the kernel says (never as
// the peer says), and handing a connection's shared-memory objects to that
// user so that no other local user can open them.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <system_error>

namespace ipc_rpc::impl_linux {

struct peer_credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

/// SO_PEERCRED of a connected unix-domain socket.
std::expected<peer_credentials, std::error_code> read_peer_credentials(int socket_fd) noexcept;

/// Makes `uid` the owner of the named shared-memory object and its mode 0600.
/// Nothing to do when the object already belongs to `uid`.
std::error_code hand_shared_memory_to(const std::string& name, uid_t uid) noexcept;

} // namespace ipc_rpc::impl_linux
