// What the service keeps for one accepted client: its control socket, who it
// is (the kernel's pid and uid of the peer), the two shared-memory objects
// created for it (their descriptors go to the client with the announce and
// are closed here once sent), the time limit for its announce and, once the
// client has announced itself, the connection entry with its connection
// object.
//
// The entry is built when the client's announce arrives, so that the
// client's id is known for the entry's whole life: running calls read it as
// their caller id, and it never changes under them. Calls the client sends
// before that wait in the shared-memory ring.
//
// Owned by the server's connection list and used only on the acceptor
// thread; the socket's packet callback and the timer refer to it weakly.
// Closing never waits: the connection's threads and running calls end by
// themselves, and the entry is torn down by its last holder.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/client_connection_entry.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/user_run_slots.h"
#include "ipc_rpc/impl/rpc_connection_client_server.h"
#include "ipc_rpc/impl/thread_reaper.h"
#include "ipc_rpc/linux/peer_credentials.h"
#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/uds_channel.h"
#include "ipc_rpc/resource_limits.h"

#include "ipc_rpc/linux/asio_socket.h"

#include <memory>
#include <string>
#include <string_view>

namespace ipc_rpc::server {

class connection_record {
public:
    /// Creates the outgoing ("send") and then the incoming ("recv") object
    /// labelled with `base_name`. Throws std::system_error.
    /// `person`: the uid the client's per-user bounds count it as (its
    /// own, or the owner of the subordinate range it lies in).
    connection_record(std::shared_ptr<impl_linux::uds_channel> socket, impl_linux::peer_credentials peer,
                      uid_t person, std::string_view base_name, asio::io_context& loop);
    connection_record(const connection_record&) = delete;
    connection_record& operator=(const connection_record&) = delete;

    /// Sends the service announce with both objects attached, then closes
    /// this process's descriptors of them; throws std::system_error "Failed
    /// to send first packet".
    void send_announce();
    /// Builds the entry and its connection object for the announced client
    /// id and starts the receive thread "srv-ipc-recv", counted by `reaper`.
    /// Once only.
    void activate(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                  const impl::function_table_set& tables, const resource_limits& limits,
                  std::shared_ptr<impl::peer_byte_budget> budget, std::shared_ptr<impl::user_run_slots> run_slots,
                  std::shared_ptr<impl::thread_reaper> reaper);
    bool activated() const noexcept { return entry_ != nullptr; }
    /// Ends the connection without waiting: both channels closed (also for
    /// the client), the service's pending calls to the client end with 42
    /// and the client's queued calls never run. A running call ends in its
    /// own time; the entry (and its threads) dies with its last holder.
    void close();

    impl_linux::uds_channel& socket() const noexcept { return *socket_; }
    asio::steady_timer& announce_timer() noexcept { return announce_timer_; }
    const impl_linux::peer_credentials& peer() const noexcept { return peer_; }
    uid_t person() const noexcept { return person_; }
    /// The announced client id; empty before the announce.
    std::string_view peer_id() const noexcept;
    const std::shared_ptr<impl::shared_memory_impl>& outgoing() const noexcept { return outgoing_; }
    const std::shared_ptr<impl::shared_memory_impl>& incoming() const noexcept { return incoming_; }

private:
    std::shared_ptr<impl_linux::uds_channel> socket_;
    impl_linux::peer_credentials peer_;
    uid_t person_;
    std::shared_ptr<impl::shared_memory_impl> outgoing_;
    std::shared_ptr<impl::shared_memory_impl> incoming_;
    asio::steady_timer announce_timer_;
    std::shared_ptr<impl::client_connection_entry> entry_;
    std::shared_ptr<impl::rpc_connection_client_server> connection_;
};

} // namespace ipc_rpc::server
