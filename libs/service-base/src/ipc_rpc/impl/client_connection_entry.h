// The service's end of one client's connection: a connection endpoint whose
// outgoing channel carries packets and notification bits to the client, plus
// the connection's notification ids and the way to the client's control
// socket on which further objects are handed over. Its connection object is
// an rpc_connection_client_server; the server keeps both per accepted client.
//
// Results of at least min_file_result_size bytes go to the client as sealed
// memory files on the control socket, named by a ret_file reply in the ring
// (see result_file): one hand-over instead of hundreds of slot packets. The
// file is charged (handed_file_ledger) until the client acknowledges it; a
// few small ones are then kept to carry the next results of their size
// (see reusable_result_file) until the connection ends. A control socket that
// cannot take the file at once sends the result as packets instead: no
// executor waits for a client.
//
// Objects handed over (a device's property block) are posted to the control
// socket's thread, each charged to the peer's account (as a handed file is)
// until it is sent: the call that hands one over never waits for the client
// (see uds_channel::post).
//
// The other way nothing but packets arrives: a client hands over no
// descriptor (the control socket refuses them).
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/impl/connection_notifications.h"
#include "ipc_rpc/impl/handed_file_ledger.h"
#include "ipc_rpc/impl/notification_id_set.h"
#include "ipc_rpc/linux/peer_credentials.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

namespace ipc_rpc::impl {

class client_connection_entry final : public connection_endpoint {
public:
    /// Sends one control message with descriptors to the client, waiting at
    /// most the given time for room on the socket.
    using control_sender =
        std::function<std::error_code(std::span<const std::byte>, std::span<const int>, std::chrono::milliseconds)>;
    /// Queues one control message with one descriptor (taken) and its charge
    /// for the control socket's thread to send; never waits.
    using control_poster =
        std::function<std::error_code(std::vector<std::byte>, impl_linux::unique_fd, std::shared_ptr<void>)>;

    client_connection_entry(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                            std::shared_ptr<shared_memory_impl> outgoing, std::shared_ptr<shared_memory_impl> incoming,
                            const function_table_set& tables, const resource_limits& limits = {},
                            peer_account account = {});
    /// Tears the connection down first: no call adds a file once the ledger goes.
    ~client_connection_entry() override;

    notification_id_set& notification_ids() noexcept { return notification_ids_; }
    /// Where the objects of this connection raise and free their ids.
    const std::shared_ptr<connection_notifications>& notifications() const noexcept { return notifications_; }

    /// Set once, before the receive thread starts.
    void set_control_sender(control_sender sender) { control_sender_ = std::move(sender); }
    /// Set once, before the receive thread starts.
    void set_control_poster(control_poster poster) { control_poster_ = std::move(poster); }
    /// Set once, before the receive thread starts: the kernel's view of the client.
    void set_peer_credentials(impl_linux::peer_credentials peer) noexcept { peer_ = std::move(peer); }
    const std::optional<impl_linux::peer_credentials>& peer_credentials() const noexcept { return peer_; }
    /// Posts a duplicate of `descriptor` to the client under a new token of
    /// this connection; never waits. ENOBUFS when the client lets handed
    /// objects pile up (its connection ends) or its user's budget is spent.
    std::expected<uint64_t, std::error_code> hand_over(int descriptor);
    /// Result files the client has not acknowledged yet.
    std::size_t unacknowledged_result_files() const { return handed_files_.held_files(); }

private:
    bool hand_result_over(uint64_t seq_id, std::vector<std::byte>& block, uint32_t reply_cell) override;
    void result_file_taken(uint64_t token) override;
    /// Sends one descriptor with a new token; the token.
    std::expected<uint64_t, std::error_code> send_descriptor(int descriptor, std::chrono::milliseconds limit);
    /// Logs (once per bound) why a large result was refused.
    void warn_refused(handed_file_ledger::refusal refused, std::size_t bytes);

    notification_id_set notification_ids_;
    const std::shared_ptr<connection_notifications> notifications_ = std::make_shared<connection_notifications>(*this);
    control_sender control_sender_;
    control_poster control_poster_;
    std::optional<impl_linux::peer_credentials> peer_;
    std::atomic<uint64_t> next_token_{1};
    handed_file_ledger handed_files_;
};

} // namespace ipc_rpc::impl
