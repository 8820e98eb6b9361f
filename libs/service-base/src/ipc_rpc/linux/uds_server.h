// The service's listening control socket: the socket file, the accept loop
// that hands every connected client to the accept callback, and the body of
// the acceptor thread that reports its start through a promise. Everything
// runs on the thread of the event loop; the socket file is removed when the
// server is destroyed.
//
// A socket file that exists already is probed first: when a process still
// accepts on it (another service), the start fails and the file stays; only
// a file nobody answers on (left by a service that did not end cleanly) is
// replaced.
#pragma once

#include "ipc_rpc/linux/uds_channel.h"
#include "ipc_rpc/service_id.h"

#include "ipc_rpc/linux/asio_socket.h"

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>

namespace ipc_rpc::impl_linux {

class uds_server {
public:
    using accept_callback = std::function<void(std::shared_ptr<uds_channel>)>;
    static constexpr int listen_backlog = 4096;

    /// Creates the socket file (mode 0777: every local user may connect) and
    /// starts accepting. Throws std::system_error: EADDRINUSE when a live
    /// process listens on the path.
    static std::unique_ptr<uds_server> make(asio::io_context& loop, std::string path, accept_callback on_accept);

    /// The acceptor thread's body: makes the server, reports 0 (or the error
    /// that prevented listening) through `started`, runs the loop until it is
    /// stopped and removes the socket file.
    static void thread_main(asio::io_context& loop, const service_id& id, std::promise<std::error_code>& started,
                            accept_callback on_accept);

    ~uds_server();
    uds_server(const uds_server&) = delete;
    uds_server& operator=(const uds_server&) = delete;

private:
    uds_server(asio::io_context& loop, std::string path, accept_callback on_accept);
    void start_accept();
    void handle_acceptable(std::error_code error);

    asio::io_context& loop_;
    std::string path_;
    asio::posix::stream_descriptor listener_;
    accept_callback on_accept_;
    // The next accept after a failed one, or the next turn of a long queue.
    asio::steady_timer retry_timer_;
};

} // namespace ipc_rpc::impl_linux
