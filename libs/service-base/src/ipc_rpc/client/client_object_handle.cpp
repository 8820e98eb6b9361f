// Calls on a remote object and its close when the last handle goes.
#include "ipc_rpc/client/client_object_handle.h"

namespace ipc_rpc {

// One block shared by all copies of a handle. Its destructor runs on whichever thread drops the
// last copy, and the result of the close is dropped because nobody is left to receive it.
struct client_object_handle::shared_state {
    std::weak_ptr<rpc_connection_client> connection;
    object_handle id = 0;

    ~shared_state()
    {
        if (id == 0)
            return;
        // The service ends its object; a gone connection took it already.
        if (auto alive = connection.lock())
            (void)alive->close_handle(id, 0);
    }
};

client_object_handle::client_object_handle(const std::shared_ptr<rpc_connection_client>& connection,
                                           object_handle id)
    : state_(std::make_shared<shared_state>())
{
    state_->connection = connection;
    state_->id = id;
}

object_handle client_object_handle::id() const noexcept
{
    return state_ ? state_->id : 0;
}

std::shared_ptr<rpc_connection_client> client_object_handle::connection() const noexcept
{
    return state_ ? state_->connection.lock() : nullptr;
}

std::expected<std::vector<std::byte>, std::error_code> client_object_handle::call_raw(
    std::string_view name, std::span<const std::byte> params, rpc_flags flags) const
{
    // The strong pointer keeps the connection object alive for the whole call. A default-made
    // handle has a null connection too, so this test also guards the access to state_ below.
    const auto alive = connection();
    if (!alive)
        return std::unexpected(make_error_code(status::connection_closed));
    std::vector<std::byte> result;
    if (const std::error_code error = alive->call(state_->id, name, params, result, flags))
        return std::unexpected(error);
    return result;
}

// The new handle has its own shared_state and closes `id` independently of this one, so adopt each
// id only once and copy the handle after that.
client_object_handle client_object_handle::adopt(object_handle id) const
{
    return client_object_handle(connection(), id);
}

} // namespace ipc_rpc
