// One notification id allocated on a client's connection, owned by the remote
// object that raises it. The object reaches the connection only through weak
// references, so a connection that is closing is never kept alive by it, and
// raises and frees the id through the connection's notification target,
// which holds no part of the connection: a thread that raises the id while
// the connection ends (the USB event thread, discovery, a firmware upload)
// never ends up ending it, and the client's objects with it. Destroying the
// container frees the id while the connection still exists. Move-only;
// raising may happen on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace ipc_rpc {
class notification_target;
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
    /// The connection while it exists (to allocate further ids on it, from
    /// a call of the connection, which holds it anyway).
    std::shared_ptr<ipc_rpc::rpc_connection_client> connection() const { return connection_.lock(); }

private:
    void release() noexcept;

    std::weak_ptr<ipc_rpc::rpc_connection_client> connection_;
    std::weak_ptr<ipc_rpc::notification_target> target_;
    std::uint64_t id_ = 0;
    bool valid_ = false;
};

} // namespace gds_service
