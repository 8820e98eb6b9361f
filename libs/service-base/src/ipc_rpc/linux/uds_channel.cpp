// The control socket's read loop.
#include "ipc_rpc/linux/uds_channel.h"

#include <sys/socket.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

int open_socket_descriptor()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::system_category(), "Failed to open a unix-domain socket");
    return fd;
}

std::error_code to_system_category(std::error_code error) noexcept
{
    if (error.category() == asio::error::get_system_category())
        return {error.value(), std::system_category()};
    return error;
}

std::shared_ptr<uds_channel> uds_channel::create(asio::io_context& loop)
{
    return std::shared_ptr<uds_channel>(new uds_channel(loop));
}

uds_channel::~uds_channel()
{
    callback_ = nullptr;
    std::error_code ignored;
    socket_.close(ignored);
}

int uds_channel::native_handle() noexcept
{
    return socket_.is_open() ? socket_.native_handle() : -1;
}

void uds_channel::start_read()
{
    socket_.async_read_some(asio::buffer(receive_buffer_),
                            [self = shared_from_this()](std::error_code error, std::size_t length) {
                                self->handle_read(error, length);
                            });
}

void uds_channel::shutdown() noexcept
{
    std::error_code ignored;
    if (socket_.is_open())
        socket_.shutdown(asio::socket_base::shutdown_both, ignored);
}

void uds_channel::handle_read(std::error_code error, std::size_t length)
{
    if (!callback_)
        return;
    // The packet callbacks test for one value only, whatever way the peer went.
    if (error == asio::error::eof)
        error = std::make_error_code(std::errc::connection_aborted);
    error = to_system_category(error);
    const std::span<const std::byte> received(receive_buffer_.data(), std::min(length, receive_buffer_.size()));
    if (callback_(error, received))
        start_read();
    else
        callback_ = nullptr;
}

} // namespace ipc_rpc::impl_linux
