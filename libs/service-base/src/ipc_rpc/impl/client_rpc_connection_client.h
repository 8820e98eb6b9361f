// The producer's connection object: calls, handle closes and object
// registrations go through its client_ipc_instance, and objects the service
// handed over are taken from it. The producer has no notification ids of its
// own to hand out or signal.
#pragma once

#include "ipc_rpc/impl/client_ipc_instance.h"
#include "ipc_rpc/impl/endpoint_connection_client.h"

#include <chrono>
#include <memory>

namespace ipc_rpc::impl {

class client_rpc_connection_client final : public endpoint_connection_client {
public:
    static constexpr std::chrono::milliseconds handed_object_wait{1000};

    explicit client_rpc_connection_client(std::shared_ptr<client_ipc_instance> instance) noexcept
        : endpoint_connection_client(instance), instance_(*instance)
    {
    }

    std::optional<uint64_t> alloc_notification_id() override { return std::nullopt; }
    std::expected<impl_linux::unique_fd, std::error_code> take_handed_object(uint64_t token) override
    {
        return instance_.handed_objects().take(token, handed_object_wait);
    }

private:
    client_ipc_instance& instance_;
};

} // namespace ipc_rpc::impl
