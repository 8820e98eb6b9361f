// Allocation, raising and release of a connection's notification id.
#include "gds_service/notification_id_container.h"

#include "ipc_rpc/rpc_connection_client.h"

#include <utility>

namespace gds_service {

// The target is looked up once, here, so that raising and freeing later need no lock on the
// connection. A connection that is already gone leaves target_ empty: the container still counts
// as valid, but raise and release then signal and free nothing.
notification_id_container::notification_id_container(std::weak_ptr<ipc_rpc::rpc_connection_client> connection,
                                                     std::uint64_t id) noexcept
    : connection_(std::move(connection)), id_(id), valid_(true)
{
    if (const auto holder = connection_.lock())
        target_ = holder->notifications();
}

notification_id_container::~notification_id_container()
{
    release();
}

// Clearing other's valid_ leaves one owner of the id: the destructor of the moved-from container
// finds false and frees nothing.
notification_id_container::notification_id_container(notification_id_container&& other) noexcept
    : connection_(std::move(other.connection_)), target_(std::move(other.target_)), id_(other.id_),
      valid_(std::exchange(other.valid_, false))
{
}

notification_id_container& notification_id_container::operator=(notification_id_container&& other) noexcept
{
    if (this != &other) {
        // The id held so far is freed through its own target, before target_ and id_ are
        // overwritten.
        release();
        connection_ = std::move(other.connection_);
        target_ = std::move(other.target_);
        id_ = other.id_;
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

std::optional<notification_id_container> notification_id_container::allocate(
    const std::shared_ptr<ipc_rpc::rpc_connection_client>& connection)
{
    if (!connection)
        return std::nullopt;
    const std::optional<std::uint64_t> id = connection->alloc_notification_id();
    if (!id)
        return std::nullopt;
    return notification_id_container(connection, *id);
}

void notification_id_container::raise() const
{
    if (!valid_)
        return;
    if (const auto target = target_.lock())
        target->signal(id_);
}

void notification_id_container::release() noexcept
{
    // Once valid_ is cleared a second call returns here, so an id is freed at most once.
    if (!std::exchange(valid_, false))
        return;
    if (const auto target = target_.lock())
        target->free(id_);
}

} // namespace gds_service
