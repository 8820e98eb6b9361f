// Kernel-reported peer identity.
#include "ipc_rpc/linux/peer_credentials.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace ipc_rpc::impl_linux {

namespace {

/// The kernel keeps at most this many supplementary groups of a process.
constexpr std::size_t most_groups = 65536;

/// SO_PEERGROUPS, asked again with the size the kernel names when the first
/// room was too small; empty when the kernel does not answer.
std::vector<gid_t> read_peer_groups(int socket_fd)
{
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE || length / sizeof(gid_t) > most_groups)
            break;
        groups.resize(length / sizeof(gid_t));
    }
    return {};
}

} // namespace

std::expected<peer_credentials, std::error_code> read_peer_credentials(int socket_fd) noexcept
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(socket_fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    try {
        return peer_credentials{credentials.pid, credentials.uid, credentials.gid,
                                std::make_shared<const std::vector<gid_t>>(read_peer_groups(socket_fd))};
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

} // namespace ipc_rpc::impl_linux
