// The service's connection object for one client: calls, handle closes and
// object registrations go through its client_connection_entry, and it hands
// out the connection's notification ids, which are signalled through the
// entry's notification target (notifications flow only from the service to
// a client).
#pragma once

#include "ipc_rpc/impl/client_connection_entry.h"
#include "ipc_rpc/impl/endpoint_connection_client.h"

#include <memory>

namespace ipc_rpc::impl {

class rpc_connection_client_server final : public endpoint_connection_client {
public:
    explicit rpc_connection_client_server(std::shared_ptr<client_connection_entry> entry) noexcept;

    /// Lowest free id of 0 to 511; empty when all are taken.
    std::optional<uint64_t> alloc_notification_id() override;
    std::shared_ptr<notification_target> notifications() const override { return entry_.notifications(); }
    std::expected<uint64_t, std::error_code> hand_over_object(int descriptor) override
    {
        return entry_.hand_over(descriptor);
    }
    std::optional<impl_linux::peer_credentials> peer_credentials() const override
    {
        return entry_.peer_credentials();
    }
    /// Once the connection ends its channels are closed.
    bool ended() const override { return entry_.outgoing().is_closed(); }

private:
    client_connection_entry& entry_;
};

} // namespace ipc_rpc::impl
