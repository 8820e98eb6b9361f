// Socket file, accept loop and acceptor thread body of the service.
#include "ipc_rpc/linux/uds_server.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ipc_rpc::impl_linux {
namespace {

namespace glog = gds_helper::log;

// An accept that failed (out of descriptors, for example) is tried again
// after this pause, so that a lasting failure neither stops accepting for
// good nor spins the acceptor thread.
constexpr std::chrono::milliseconds accept_retry_pause{100};

constexpr std::size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

[[noreturn]] void throw_system_error(std::error_code error, const char* step)
{
    throw std::system_error(to_system_category(error), step);
}

void set_close_on_exec(int fd) noexcept
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0)
        (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}


} // namespace

uds_server::uds_server(asio::io_context& loop, std::string path, accept_callback on_accept)
    : loop_(loop), path_(std::move(path)), acceptor_(loop), on_accept_(std::move(on_accept)), retry_timer_(loop)
{
    if (path_.size() > max_socket_path)
        throw std::system_error(ENAMETOOLONG, std::system_category(), "Socket path too long");
    const asio::local::stream_protocol::endpoint endpoint(path_);
    const int fd = open_socket_descriptor();
    std::error_code error;
    acceptor_.assign(endpoint.protocol(), fd, error);
    if (error) {
        ::close(fd);
        throw_system_error(error, "assign");
    }
    if (acceptor_.set_option(asio::socket_base::reuse_address(true), error); error)
        throw_system_error(error, "setsockopt");
    if (acceptor_.bind(endpoint, error); error)
        throw_system_error(error, "bind");
    if (acceptor_.listen(listen_backlog, error); error)
        throw_system_error(error, "listen");
    (void)::chmod(path_.c_str(), 0777);
    start_accept();
}

std::unique_ptr<uds_server> uds_server::make(asio::io_context& loop, std::string path, accept_callback on_accept)
{
    try {
        return std::unique_ptr<uds_server>(new uds_server(loop, path, on_accept));
    } catch (const std::system_error& error) {
        if (error.code() != std::error_code(EADDRINUSE, std::system_category()))
            throw;
    }
    if (::unlink(path.c_str()) != 0)
        GDS_LOG(glog::level::error, glog::channel::def,
                "Failed to create server because the Unix domain socket for '{}' could not be unlinked. (Crash of "
                "daemon? Delete the file by hand).)",
                path);
    return std::unique_ptr<uds_server>(new uds_server(loop, std::move(path), std::move(on_accept)));
}

uds_server::~uds_server()
{
    std::error_code ignored;
    // Only a socket file this server bound is removed; a failed construction
    // never reaches the destructor.
    ::unlink(path_.c_str());
    on_accept_ = nullptr;
    retry_timer_.cancel();
    acceptor_.close(ignored);
}

void uds_server::start_accept()
{
    auto channel = uds_channel::create(loop_);
    acceptor_.async_accept(channel->socket(), [this, channel](std::error_code error) {
        // A cancelled accept completes after its server may be gone.
        if (error == asio::error::operation_aborted)
            return;
        handle_accept(channel, error);
    });
}

void uds_server::handle_accept(const std::shared_ptr<uds_channel>& channel, std::error_code error)
{
    if (error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to handle accept operation: {}", error);
        retry_timer_.expires_after(accept_retry_pause);
        retry_timer_.async_wait([this](std::error_code waited) {
            if (waited != asio::error::operation_aborted)
                start_accept();
        });
        return;
    }
    set_close_on_exec(channel->native_handle());
    if (on_accept_)
        on_accept_(channel);
    start_accept();
}

void uds_server::thread_main(asio::io_context& loop, const service_id& id, std::promise<std::error_code>& started,
                             accept_callback on_accept)
{
    bool reported = false;
    try {
        std::unique_ptr<uds_server> server = make(loop, id.path, std::move(on_accept));
        started.set_value(std::error_code{});
        reported = true;
        loop.run();
    } catch (const std::system_error& error) {
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to start the tcp_server. Exception: {}", error.what());
        // After a reported start the error can only be logged; the thread
        // still ends in order and the connections are torn down by its owner.
        if (!reported)
            started.set_value(error.code());
    }
}

} // namespace ipc_rpc::impl_linux
