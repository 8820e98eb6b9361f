// The control socket's read loop.
#include "ipc_rpc/linux/uds_channel.h"

#include <sys/socket.h>

#include <cerrno>

namespace ipc_rpc::impl_linux {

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
    descriptor_.close(ignored);
}

void uds_channel::assign(unique_fd socket)
{
    std::error_code error;
    descriptor_.assign(socket.get(), error);
    if (error)
        throw std::system_error(to_system_category(error), "Failed to take over a control socket");
    (void)socket.release();
}

int uds_channel::native_handle() noexcept
{
    return descriptor_.is_open() ? descriptor_.native_handle() : -1;
}

void uds_channel::start_read()
{
    descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                           [self = shared_from_this()](std::error_code error) { self->handle_readable(error); });
}

void uds_channel::shutdown() noexcept
{
    if (descriptor_.is_open())
        (void)::shutdown(descriptor_.native_handle(), SHUT_RDWR);
}

std::error_code uds_channel::send(std::span<const std::byte> bytes, std::span<const int> descriptors,
                                  std::chrono::milliseconds limit)
{
    return send_control_message(native_handle(), bytes, descriptors, limit);
}

void uds_channel::handle_readable(std::error_code error)
{
    if (!callback_)
        return;
    std::vector<unique_fd> none;
    if (!error) {
        auto received = receive_control_message(native_handle(), receive_buffer_);
        if (!received) {
            if (received.error() == std::errc::resource_unavailable_try_again) {
                start_read(); // woken without a message
                return;
            }
            error = received.error();
        } else if (received->end_of_stream) {
            error = std::make_error_code(std::errc::connection_aborted);
        } else {
            control_packet packet{std::span<const std::byte>(receive_buffer_.data(), received->length),
                                  received->truncated, received->descriptors};
            if (callback_(std::error_code{}, packet))
                start_read();
            else
                callback_ = nullptr;
            return;
        }
    }
    // The packet callbacks test for one value only, whatever way the peer went.
    if (error == asio::error::eof || error == std::errc::connection_reset)
        error = std::make_error_code(std::errc::connection_aborted);
    error = to_system_category(error);
    control_packet nothing{{}, false, none};
    if (error == asio::error::operation_aborted || !callback_(error, nothing)) {
        callback_ = nullptr;
        return;
    }
    start_read();
}

} // namespace ipc_rpc::impl_linux
