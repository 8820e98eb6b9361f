// Notification ids of the service's connection object.
#include "ipc_rpc/impl/rpc_connection_client_server.h"

namespace ipc_rpc::impl {

rpc_connection_client_server::rpc_connection_client_server(std::shared_ptr<client_connection_entry> entry) noexcept
    : endpoint_connection_client(entry), entry_(*entry)
{
}

std::optional<uint64_t> rpc_connection_client_server::alloc_notification_id()
{
    return entry_.notification_ids().allocate();
}

} // namespace ipc_rpc::impl
