// What a connection that cannot hand over objects answers.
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

bool rpc_connection_client::ended() const
{
    return false;
}

} // namespace ipc_rpc
