// Kernel-reported peer identity.
#include "ipc_rpc/linux/peer_credentials.h"

#include <sys/socket.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

std::expected<peer_credentials, std::error_code> read_peer_credentials(int socket_fd) noexcept
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    return peer_credentials{credentials.pid, credentials.uid, credentials.gid};
}

} // namespace ipc_rpc::impl_linux
