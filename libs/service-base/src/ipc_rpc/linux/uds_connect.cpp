// Blocking connect of a control socket.
#include "ipc_rpc/linux/uds_connect.h"

#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

std::expected<std::shared_ptr<uds_channel>, std::error_code> connect_uds_channel(asio::io_context& loop,
                                                                                 const std::string& path)
{
    if (path.size() > sizeof(sockaddr_un::sun_path) - 1)
        return std::unexpected(std::error_code(ENAMETOOLONG, std::system_category()));
    auto channel = uds_channel::create(loop);
    std::error_code error;
    try {
        const int fd = open_socket_descriptor();
        channel->socket().assign(asio::local::stream_protocol(), fd, error);
        if (error) {
            ::close(fd);
            return std::unexpected(to_system_category(error));
        }
    } catch (const std::system_error& failed) {
        return std::unexpected(failed.code());
    }
    // A blocking socket: a connect that cannot complete at once waits until
    // the socket is writable and takes its result from SO_ERROR.
    channel->socket().connect(asio::local::stream_protocol::endpoint(path), error);
    if (error)
        return std::unexpected(to_system_category(error));
    return channel;
}

} // namespace ipc_rpc::impl_linux
