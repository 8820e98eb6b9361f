// Who is on the other end of a control socket, as the kernel says (never as
// the peer says).
#pragma once

#include <sys/types.h>

#include <expected>
#include <memory>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl_linux {

struct peer_credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    /// The peer's supplementary groups when it connected (SO_PEERGROUPS);
    /// none when the kernel does not tell them. Shared: the record is copied
    /// wherever a call asks who its caller is.
    std::shared_ptr<const std::vector<gid_t>> groups{};
};

/// SO_PEERCRED of a connected unix-domain socket, with SO_PEERGROUPS.
std::expected<peer_credentials, std::error_code> read_peer_credentials(int socket_fd) noexcept;

} // namespace ipc_rpc::impl_linux
