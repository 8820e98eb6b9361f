// The public client object: forwards to its private instance.
#include "ipc_rpc/client/client_instance.h"

#include "ipc_rpc/client/client_private_instance.h"

namespace ipc_rpc::client {

client_instance::client_instance() : instance_(std::make_unique<client_private_instance>()) {}

// The destructor and the moves are defined here because unique_ptr needs the complete
// client_private_instance to delete it, and the header only declares that type. Move assignment
// destroys the target's former instance, which ends its link and waits for its connection thread.
client_instance::~client_instance() = default;
client_instance::client_instance(client_instance&&) noexcept = default;
client_instance& client_instance::operator=(client_instance&&) noexcept = default;

client_instance::connect_result client_instance::connect(std::string_view client_id, const service_id& id,
                                                         const impl::function_table_set& tables,
                                                         std::shared_ptr<executor_thread_pool_interface> executor,
                                                         notification_callback on_notification,
                                                         end_callback on_end)
{
    // An object that was moved from has no instance; connecting it again gives it a new one.
    if (!instance_)
        instance_ = std::make_unique<client_private_instance>();
    return instance_->connect(client_id, id, tables, std::move(executor), std::move(on_notification),
                              std::move(on_end));
}

} // namespace ipc_rpc::client
