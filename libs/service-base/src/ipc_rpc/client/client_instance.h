// The client's side of the RPC layer: connects to the running service (it
// never starts one) and hands back the connection through which the producer
// calls the service and receives its notifications. When the service goes
// away, every pending and later call on that connection returns 42
// ("Connection was closed") and the client's end callback tells its owner;
// the client does not reconnect. A call waits for its reply at most
// client_reply_limit (then 44, reply_timeout).
// One thread at a time uses a client object; its connection may be used by
// any number of threads.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/rpc_connection_client.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>

namespace ipc_rpc {
struct service_id;
namespace impl {
class function_table_set;
}
} // namespace ipc_rpc

namespace ipc_rpc::client {

class client_instance {
public:
    using notification_callback = std::function<void(uint64_t)>;
    using end_callback = std::function<void()>;
    using connect_result = std::expected<std::shared_ptr<rpc_connection_client>, std::error_code>;

    client_instance();
    /// Ends the connection (the service sees the socket end; pending calls
    /// return 42); a connection object someone still holds stays valid.
    ~client_instance();
    client_instance(client_instance&&) noexcept;
    client_instance& operator=(client_instance&&) noexcept;
    client_instance(const client_instance&) = delete;
    client_instance& operator=(const client_instance&) = delete;

    /// Connects within three seconds. `client_id` travels to the service as this
    /// client's name (at most 128 bytes arrive); `tables` are the functions
    /// the service may call on this client, run on `executor` (empty: a pool
    /// "clt-exec-0" to "clt-exec-3" of the client's own); `on_notification`
    /// gets each notification id the service signals, on the receive thread.
    /// Errors: the socket connect's error (no service), std::errc::timed_out
    /// (no valid announce within three seconds), status::connection_closed (the
    /// service closed the socket before its announce: it turned the client
    /// away), or the error of opening an announced shared-memory object. A second connect first ends the first.
    /// `on_end` is called once when the service ends a connection that was
    /// made (every pending call has returned 42 by then), on the connection
    /// thread; not when this client ends it.
    connect_result connect(std::string_view client_id, const service_id& id, const impl::function_table_set& tables,
                           std::shared_ptr<executor_thread_pool_interface> executor,
                           notification_callback on_notification, end_callback on_end = {});

    class client_private_instance;

private:
    std::unique_ptr<client_private_instance> instance_;
};

} // namespace ipc_rpc::client
