// Blocking connect of a control socket and the listener's credential check.
#include "ipc_rpc/linux/uds_connect.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/linux/peer_credentials.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

std::expected<std::shared_ptr<uds_channel>, std::error_code> connect_uds_channel(asio::io_context& loop,
                                                                                 const std::string& path)
{
    if (path.size() > sizeof(sockaddr_un::sun_path) - 1)
        return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
    unique_fd socket;
    try {
        socket.reset(open_control_socket());
    } catch (const std::system_error& failed) {
        return std::unexpected(failed.code());
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    // A blocking socket: a connect that cannot complete at once waits until
    // the listener takes it.
    int connected = 0;
    do {
        connected = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));

    // For a connected socket the kernel reports the credentials the listener
    // had when it called listen: they cannot be faked by the listener.
    const auto listener = read_peer_credentials(socket.get());
    if (!listener)
        return std::unexpected(listener.error());
    if (!trusted_service_uid(listener->uid, ::geteuid())) {
        GDS_LOG(gds_helper::log::level::error, gds_helper::log::channel::def,
                "Refusing the service socket '{}': it is held by uid {} (pid {}), neither root nor this user (uid "
                "{}).",
                path, listener->uid, listener->pid, ::geteuid());
        return std::unexpected(std::error_code(EACCES, std::system_category()));
    }
    auto channel = uds_channel::create(loop);
    try {
        channel->assign(std::move(socket));
    } catch (const std::system_error& failed) {
        return std::unexpected(failed.code());
    }
    return channel;
}

} // namespace ipc_rpc::impl_linux
