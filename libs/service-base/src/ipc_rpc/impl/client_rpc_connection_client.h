// The producer's connection object: calls, handle closes and object
// registrations go through its client_ipc_instance. The producer has no
// notification ids of its own to hand out or signal.
#pragma once

#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/endpoint_connection_client.h"

#include <memory>

namespace ipc_rpc::impl {

class client_rpc_connection_client final : public endpoint_connection_client {
public:
    explicit client_rpc_connection_client(std::shared_ptr<client_ipc_instance> instance) noexcept
        : endpoint_connection_client(std::move(instance))
    {
    }

    std::optional<uint64_t> alloc_notification_id() override { return std::nullopt; }
    void free_notification_id(uint64_t) override {}
    bool signal_notification(uint64_t) override { return false; }
};

} // namespace ipc_rpc::impl
