// One notification id allocated on a client's connection, owned by the remote
// object that raises it. The object reaches the connection only through a
// weak reference, so a connection that is closing is never kept alive by it;
// destroying the container frees the id while the connection still exists.
// Move-only; raising may happen on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace gds_service {

class notification_id_container {
public:
    notification_id_container() = default;
    notification_id_container(std::weak_ptr<ipc_rpc::rpc_connection_client> connection, std::uint64_t id) noexcept;
    ~notification_id_container();
    notification_id_container(notification_id_container&& other) noexcept;
    notification_id_container& operator=(notification_id_container&& other) noexcept;
    notification_id_container(const notification_id_container&) = delete;
    notification_id_container& operator=(const notification_id_container&) = delete;

    /// A new id on the connection; nothing when all its ids are in use.
    static std::optional<notification_id_container> allocate(
        const std::shared_ptr<ipc_rpc::rpc_connection_client>& connection);

    std::uint64_t id() const noexcept { return id_; }
    bool valid() const noexcept { return valid_; }
    /// Signals the id while the connection exists; nothing otherwise.
    void raise() const;
    /// The connection while it exists (to allocate further ids on it).
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection() const { return connection_.lock(); }

private:
    void release() noexcept;

    std::weak_ptr<ipc_rpc::rpc_connection_client> connection_;
    std::uint64_t id_ = 0;
    bool valid_ = false;
};

} // namespace gds_service
