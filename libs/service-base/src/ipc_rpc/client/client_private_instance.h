// The client's private state and its connection thread "clt-ipccon". The
// thread owns the control socket and its event loop: it connects, answers
// the service's announce and builds the connection (client_ipc_instance with
// its receive thread "clt-ipc-recv"), and tears everything down when the
// socket ends or its stop is requested. connect() waits at most one second
// for the thread's result.
//
// The connection fields are written by the connection thread and read only
// after it has been joined; a connect joins an earlier thread before it
// starts the next, so two threads never share them.
#pragma once

#include "ipc_rpc/client/client_instance.h"
#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/client_rpc_connection_client.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/linux/uds_channel.h"
#include "ipc_rpc/resource_limits.h"

#include "ipc_rpc/linux/asio_socket.h"

#include <chrono>
#include <future>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

namespace ipc_rpc::client {

class client_instance::client_private_instance {
public:
    /// How long a connect waits for the service's announce. The service sets
    /// up each user's connections in turns: one beyond its user's burst may
    /// wait up to (connections a user may hold - burst) intervals for its
    /// turn, and is not given up before then.
    static constexpr std::chrono::seconds connect_limit{3};
    /// The default pool for the service's calls to this client: one thread
    /// always, more up to the bound while calls wait, each ending after the
    /// idle time. Most connections are never called back, and each thread
    /// started and joined with every connection made it slower to set up
    /// and end.
    static constexpr std::size_t executor_threads = 1;
    static constexpr std::size_t max_executor_threads = 4;
    static constexpr std::chrono::milliseconds executor_idle_end{5000};

    client_private_instance() = default;
    /// Stops and joins the connection thread (its teardown ends the link).
    ~client_private_instance();
    client_private_instance(const client_private_instance&) = delete;
    client_private_instance& operator=(const client_private_instance&) = delete;

    connect_result connect(std::string_view client_id, const service_id& id, const impl::function_table_set& tables,
                           std::shared_ptr<executor_thread_pool_interface> executor,
                           notification_callback on_notification, end_callback on_end);

private:
    /// What connect hands to the connection thread; shared by both, so the
    /// promise outlives a connect that has given up waiting.
    struct init_data {
        std::string client_id;
        std::string socket_path;
        std::string service_name;
        impl::function_table_set tables;
        notification_callback on_notification;
        end_callback on_end;
        std::promise<connect_result> result;
        bool result_delivered = false; // connection thread only
    };

    void comm_thread_main(std::stop_token stop, const std::shared_ptr<init_data>& init);
    /// The control socket's packet callback.
    bool receive_control_packet(asio::io_context& loop, init_data& init, impl_linux::uds_channel& socket,
                                std::error_code error, impl_linux::control_packet& packet);
    void parse_service_announce(init_data& init, impl_linux::uds_channel& socket, impl_linux::control_packet& packet);
    void receive_object_handover(impl_linux::control_packet& packet);
    /// Builds the connection over the two announced objects (checked and
    /// mapped here); throws std::system_error.
    std::shared_ptr<impl::client_rpc_connection_client> open_connection(init_data& init,
                                                                        impl_linux::unique_fd to_client,
                                                                        impl_linux::unique_fd from_client);
    static void deliver(init_data& init, connect_result result);
    void stop_connection_thread();

    std::jthread thread_;
    std::shared_ptr<impl::client_ipc_instance> channel_;
    std::shared_ptr<impl::client_rpc_connection_client> connection_;
    std::shared_ptr<executor_thread_pool_interface> executor_;
};

// The last connection a user may hold still finds its turn well within the wait.
static_assert((resource_limits{}.max_connections_per_uid - resource_limits{}.connection_burst_per_uid) *
                  resource_limits{}.connection_interval_per_uid <=
              client_instance::client_private_instance::connect_limit * 2 / 3);

} // namespace ipc_rpc::client
