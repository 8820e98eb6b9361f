// Notification ids of the service's connection object.
#include "ipc_rpc/impl/rpc_connection_client_server.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

namespace ipc_rpc::impl {

rpc_connection_client_server::rpc_connection_client_server(std::shared_ptr<client_connection_entry> entry) noexcept
    : endpoint_connection_client(entry), entry_(*entry)
{
}

std::optional<uint64_t> rpc_connection_client_server::alloc_notification_id()
{
    return entry_.notification_ids().allocate();
}

void rpc_connection_client_server::free_notification_id(uint64_t id)
{
    if (std::error_code refused = entry_.notification_ids().free(id))
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::ipc,
                        "Notification id {} cannot be freed: {}", id, refused.message());
}

bool rpc_connection_client_server::signal_notification(uint64_t id)
{
    return entry_.outgoing().signal_notification(id);
}

} // namespace ipc_rpc::impl
