// Signalling and freeing a connection's notification ids while its entry lives.
#include "ipc_rpc/impl/connection_notifications.h"

#include "ipc_rpc/impl/client_connection_entry.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"

namespace ipc_rpc::impl {

bool connection_notifications::signal(uint64_t id)
{
    std::lock_guard lock(mutex_);
    return entry_ != nullptr && entry_->outgoing().signal_notification(id);
}

void connection_notifications::free(uint64_t id)
{
    std::lock_guard lock(mutex_);
    if (entry_ == nullptr)
        return; // the ids went with the entry
    if (std::error_code refused = entry_->notification_ids().free(id))
        GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::ipc,
                        "Notification id {} cannot be freed: {}", id, refused.message());
}

void connection_notifications::detach() noexcept
{
    std::lock_guard lock(mutex_);
    entry_ = nullptr;
}

} // namespace ipc_rpc::impl
