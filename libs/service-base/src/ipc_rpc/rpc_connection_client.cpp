// What a connection that cannot hand over objects or signal notifications
// answers, and the notification helpers every connection shares.
#include "ipc_rpc/rpc_connection_client.h"

namespace ipc_rpc {

std::expected<uint64_t, std::error_code> rpc_connection_client::hand_over_object(int /*descriptor*/)
{
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

std::expected<impl_linux::unique_fd, std::error_code> rpc_connection_client::take_handed_object(uint64_t /*token*/)
{
    return std::unexpected(std::make_error_code(std::errc::operation_not_supported));
}

std::optional<impl_linux::peer_credentials> rpc_connection_client::peer_credentials() const
{
    return std::nullopt;
}

std::shared_ptr<notification_target> rpc_connection_client::notifications() const
{
    return nullptr;
}

bool rpc_connection_client::signal_notification(uint64_t id) const
{
    const auto target = notifications();
    return target && target->signal(id);
}

void rpc_connection_client::free_notification_id(uint64_t id) const
{
    if (const auto target = notifications())
        target->free(id);
}

bool rpc_connection_client::ended() const
{
    return false;
}

} // namespace ipc_rpc
