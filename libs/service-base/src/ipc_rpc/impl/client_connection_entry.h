// The service's end of one client's connection: a connection endpoint whose
// outgoing channel carries packets and notification bits to the client, plus
// the connection's notification ids and the way to the client's control
// socket on which further objects are handed over. Its connection object is
// an rpc_connection_client_server; the server keeps both per accepted client.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/impl/notification_id_set.h"
#include "ipc_rpc/linux/peer_credentials.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

namespace ipc_rpc::impl {

class client_connection_entry final : public connection_endpoint {
public:
    /// Sends one control message with descriptors to the client.
    using control_sender = std::function<std::error_code(std::span<const std::byte>, std::span<const int>)>;

    using connection_endpoint::connection_endpoint;

    notification_id_set& notification_ids() noexcept { return notification_ids_; }

    /// Set once, before the receive thread starts.
    void set_control_sender(control_sender sender) { control_sender_ = std::move(sender); }
    /// Set once, before the receive thread starts: the kernel's view of the client.
    void set_peer_credentials(impl_linux::peer_credentials peer) noexcept { peer_ = peer; }
    const std::optional<impl_linux::peer_credentials>& peer_credentials() const noexcept { return peer_; }
    /// Sends `descriptor` to the client under a new token of this connection.
    std::expected<uint64_t, std::error_code> hand_over(int descriptor);

private:
    notification_id_set notification_ids_;
    control_sender control_sender_;
    std::optional<impl_linux::peer_credentials> peer_;
    std::atomic<uint64_t> next_token_{1};
};

} // namespace ipc_rpc::impl
