// Socket file, accept loop and acceptor thread body of the service.
#include "ipc_rpc/linux/uds_server.h"

#include "gds_helper/error_code_format.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/linux/peer_credentials.h"

#include <sys/socket.h>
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

// Connections taken in one turn of the event loop before its other work
// (announces, clean-ups, timers) has its turn: clients that connect and
// close faster than they are taken must not keep the loop in here.
constexpr int accepts_per_turn = 16;

constexpr std::size_t max_socket_path = sizeof(sockaddr_un::sun_path) - 1;

sockaddr_un socket_address(const std::string& path) noexcept
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, max_socket_path);
    return address;
}

[[noreturn]] void throw_errno(int error, const char* step)
{
    throw std::system_error(error, std::system_category(), step);
}

enum class probe_result { nobody, live, gone };

/// Whether a process accepts on the socket file at `path`. The connect does
/// not wait: a listener whose backlog is full is alive as well.
probe_result probe(const std::string& path)
{
    const unique_fd probe_socket(open_control_socket(true));
    const sockaddr_un address = socket_address(path);
    if (::connect(probe_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        const auto holder = read_peer_credentials(probe_socket.get());
        GDS_LOG(glog::level::error, glog::channel::def,
                "Failed to start: another service (pid {}, uid {}) is listening on '{}'.", holder ? holder->pid : 0,
                holder ? holder->uid : 0, path);
        return probe_result::live;
    }
    const int error = errno;
    if (error == ECONNREFUSED)
        return probe_result::nobody;
    if (error == ENOENT)
        return probe_result::gone;
    GDS_LOG(glog::level::error, glog::channel::def,
            "Failed to start: the socket file '{}' is in use ({}); it is left as it is.", path,
            std::error_code(error, std::system_category()));
    return probe_result::live;
}

} // namespace

uds_server::uds_server(asio::io_context& loop, std::string path, accept_callback on_accept)
    : loop_(loop), path_(std::move(path)), listener_(loop), on_accept_(std::move(on_accept)), retry_timer_(loop)
{
    if (path_.size() > max_socket_path)
        throw std::system_error(ENAMETOOLONG, std::system_category(), "Socket path too long");
    unique_fd listening(open_control_socket(true));
    // No client hands the service a descriptor: every connection accepted
    // here inherits the refusal (see docs/service.md, "Descriptors").
    (void)allow_descriptors(listening.get(), false);
    const sockaddr_un address = socket_address(path_);
    if (::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw_errno(errno, "bind");
    if (::listen(listening.get(), listen_backlog) != 0) {
        const int error = errno;
        ::unlink(path_.c_str());
        throw_errno(error, "listen");
    }
    (void)::chmod(path_.c_str(), 0777);
    std::error_code error;
    listener_.assign(listening.get(), error);
    if (error) {
        ::unlink(path_.c_str());
        throw std::system_error(to_system_category(error), "assign");
    }
    (void)listening.release();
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
    switch (probe(path)) {
    case probe_result::live:
        throw std::system_error(EADDRINUSE, std::system_category(),
                                "Another service is listening on '" + path + "'");
    case probe_result::nobody:
        if (::unlink(path.c_str()) != 0)
            GDS_LOG(glog::level::error, glog::channel::def,
                    "Failed to create server because the Unix domain socket for '{}' could not be unlinked. (Crash "
                    "of daemon? Delete the file by hand).)",
                    path);
        break;
    case probe_result::gone:
        break;
    }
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
    listener_.close(ignored);
}

void uds_server::start_accept()
{
    listener_.async_wait(asio::posix::descriptor_base::wait_read, [this](std::error_code error) {
        // A cancelled wait completes after its server may be gone.
        if (error == asio::error::operation_aborted)
            return;
        handle_acceptable(error);
    });
}

void uds_server::handle_acceptable(std::error_code error)
{
    for (int taken = 0; !error; ++taken) {
        if (taken == accepts_per_turn) {
            // More may wait: the loop's other work first, then the next
            // turn (the wait below completes in the loop's next round).
            retry_timer_.expires_after(std::chrono::milliseconds(0));
            retry_timer_.async_wait([this](std::error_code waited) {
                if (waited != asio::error::operation_aborted)
                    handle_acceptable({});
            });
            return;
        }
        const int accepted = ::accept4(listener_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                start_accept();
                return;
            }
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            error.assign(errno, std::system_category());
            break;
        }
        auto channel = uds_channel::create(loop_);
        try {
            channel->assign(unique_fd(accepted));
        } catch (const std::system_error& failed) {
            error = failed.code();
            break;
        }
        if (on_accept_)
            on_accept_(std::move(channel));
    }
    GDS_LOG_LIMITED(glog::level::error, glog::channel::def, "Failed to handle accept operation: {}", error);
    retry_timer_.expires_after(accept_retry_pause);
    retry_timer_.async_wait([this](std::error_code waited) {
        if (waited != asio::error::operation_aborted)
            start_accept();
    });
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
        GDS_LOG(glog::level::error, glog::channel::def, "Failed to start the uds_server. Exception: {}",
                error.what());
        // After a reported start the error can only be logged; the thread
        // still ends in order and the connections are torn down by its owner.
        if (!reported)
            started.set_value(error.code());
    }
}

} // namespace ipc_rpc::impl_linux
