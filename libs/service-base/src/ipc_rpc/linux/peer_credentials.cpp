// Kernel-reported peer identity and ownership hand-over of shared memory.
#include "ipc_rpc/linux/peer_credentials.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::error_code hand_shared_memory_to(const std::string& name, uid_t uid) noexcept
{
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
    if (fd < 0)
        return {errno, std::system_category()};
    std::error_code result;
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        result.assign(errno, std::system_category());
    else if (info.st_uid != uid && ::fchown(fd, uid, static_cast<gid_t>(-1)) != 0)
        result.assign(errno, std::system_category());
    else if (::fchmod(fd, 0600) != 0)
        result.assign(errno, std::system_category());
    ::close(fd);
    return result;
}

} // namespace ipc_rpc::impl_linux
