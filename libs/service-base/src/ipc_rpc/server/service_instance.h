// The server's private state: the event loop of the acceptor and of every
// client's control socket, the list of connections in order of acceptance,
// the acceptor thread "srv-acceptor", the function tables each connection
// starts from and the executor pool that runs the calls of all connections.
//
// The connection list, and the list of accepted connections that wait for
// their user's next set-up turn (see connection_pacer), are read and changed
// only on the acceptor thread (set-up, clean-up tasks, and the teardown after
// its loop has stopped), so they need no lock. Nothing on the acceptor waits
// for a client: a closed connection's running calls and threads end on their
// own.
//
// The byte budget is shared by every connection: what the service holds
// for the clients of one user, and for all of them.
#pragma once

#include "ipc_rpc/impl/executor_thread_pool.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/thread_reaper.h"
#include "ipc_rpc/impl/user_run_slots.h"
#include "ipc_rpc/linux/uds_channel.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/server/connection_pacer.h"
#include "ipc_rpc/server/connection_record.h"
#include "ipc_rpc/server/service.h"
#include "ipc_rpc/server/subordinate_uids.h"
#include "ipc_rpc/service_id.h"
#include "gds_helper/log/rate_limit.h"

#include "ipc_rpc/linux/asio_socket.h"

#include <deque>
#include <future>
#include <memory>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace ipc_rpc::server {

class service::service_instance {
public:
    explicit service_instance(const resource_limits& limits = {});
    /// Stops the acceptor thread (which tears every connection down and
    /// removes the socket file), then the executor pool, then waits (at most
    /// receive_thread_wait) for the connections' receive threads: one that
    /// tears its connection down still releases the connection's objects,
    /// which must not outlive what the service stops after the server.
    ~service_instance();
    service_instance(const service_instance&) = delete;
    service_instance& operator=(const service_instance&) = delete;

    /// Starts the acceptor thread and waits for its start-up result. A
    /// server already started refuses with EALREADY.
    std::error_code start(const service_id& id, const impl::function_table_set& tables);

    /// The client of `record` has gone: its clean-up runs on the acceptor
    /// thread after the current callback.
    void notify_close_connection(const std::shared_ptr<connection_record>& record);

private:
    void comm_thread_main(std::stop_token stop, std::promise<std::error_code>& started);
    /// The accept callback: admits one client, whose connection then waits
    /// for its user's next set-up turn.
    void open_connection(std::shared_ptr<impl_linux::uds_channel> socket);
    /// Sets up the waiting connections whose users have a turn free (in
    /// order of acceptance), ends those whose clients have gone, and arms
    /// the pacing timer for the next turn of those left.
    void set_up_waiting();
    /// Builds one admitted client's connection.
    void set_up(std::shared_ptr<impl_linux::uds_channel> socket, const impl_linux::peer_credentials& peer,
                uid_t person);
    /// The packet callback of a client's control socket.
    bool receive_packet(const std::weak_ptr<connection_record>& weak_record, std::error_code error,
                        impl_linux::control_packet& packet);
    /// False when the packet is no proper announce (the connection then ends).
    bool receive_client_announce(connection_record& record, const impl_linux::control_packet& packet);
    /// Whether one more client of `peer`, counted as `person`, fits the
    /// connection bounds.
    bool admit(const impl_linux::peer_credentials& peer, uid_t person);
    void start_announce_timer(const std::shared_ptr<connection_record>& record);
    /// Ends a connection the service refuses to go on with.
    void drop(const std::shared_ptr<connection_record>& record);
    void clean_up(const std::shared_ptr<connection_record>& record);
    /// After the loop has stopped: every connection, in list order.
    void tear_down_all();

    // Narrowed to the descriptor limit (see descriptor_share): first, as
    // what follows is sized by it.
    const resource_limits limits_;
    // Read at start: the person each uid counts as for the per-user bounds.
    const subordinate_uids persons_ = subordinate_uids::load();
    asio::io_context loop_;
    std::vector<std::shared_ptr<connection_record>> connections_;
    struct waiting_connection {
        std::shared_ptr<impl_linux::uds_channel> socket;
        impl_linux::peer_credentials peer;
        uid_t person;
    };
    std::deque<waiting_connection> waiting_;
    connection_pacer pacer_;
    asio::steady_timer pacing_timer_;
    bool pacing_armed_ = false;
    connection_pacer::clock::time_point pacing_due_{};
    std::jthread acceptor_;
    impl::function_table_set tables_;
    std::shared_ptr<impl::executor_thread_pool> executor_;
    std::shared_ptr<impl::peer_byte_budget> budget_;
    std::shared_ptr<impl::user_run_slots> run_slots_;
    // Every connection's receive thread: the stop waits for them (see thread_reaper).
    std::shared_ptr<impl::thread_reaper> receive_threads_ = std::make_shared<impl::thread_reaper>();
    service_id id_{"unconnected", "unconnected"};
    gds_helper::log::rate_limit total_limit_log_;
    gds_helper::log::rate_limit uid_limit_log_;
    /// A client that breaks the protocol on its control socket: at the rate
    /// its user may connect, its lines alone would grow the log without end.
    gds_helper::log::rate_limit protocol_fault_log_;
};

} // namespace ipc_rpc::server
