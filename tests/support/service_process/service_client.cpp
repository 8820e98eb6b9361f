// Connecting to and calling the sandboxed service.
#include "support/ipc_rpc/patient_connect.h"
#include "support/service_process/service_client.h"

#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/service_id.h"

#include <algorithm>

namespace service_test {

service_client::service_client(const service_sandbox& sandbox, std::string_view client_id)
    : service_client(sandbox.socket_path(), client_id)
{
}

service_client::service_client(const std::filesystem::path& socket, std::string_view client_id)
{
    ipc_rpc::service_id id;
    id.path = socket.string();
    id.name = "orv-gentl-u3v";
    // Default-constructed and static, so one table serves every client and stays valid after this
    // constructor returns.
    static const ipc_rpc::impl::function_table_set no_functions;
    // The callback captures `this` and runs on the receive thread, so shared state is touched only
    // under the lock. Ids are appended as they come, duplicates included, and every waiter is
    // woken to look for its own.
    const auto on_notification = [this](std::uint64_t raised) {
        std::lock_guard lock(mutex_);
        raised_.push_back(raised);
        raised_changed_.notify_all();
    };
    auto connected = ipc_rpc_test::connect_patiently(client_, client_id, id, no_functions, nullptr, on_notification);
    // A failed connection does not throw: connection_ stays null, and each later request answers
    // with an error.
    if (connected)
        connection_ = *connected;
    else
        connect_error_ = connected.error();
}

std::expected<std::vector<std::byte>, std::error_code> service_client::call(std::uint64_t handle,
                                                                            std::string_view name,
                                                                            const std::vector<std::byte>& params)
{
    // call_as and create_service_instance pass this RPC code on, while take_handed_object and
    // close report std::errc::not_connected for the same state.
    if (!connection_)
        return std::unexpected(ipc_rpc::make_error_code(ipc_rpc::status::connection_closed));
    std::vector<std::byte> result;
    if (const std::error_code error = connection_->call(handle, name, params, result, 0))
        return std::unexpected(error);
    return result;
}

std::expected<std::uint64_t, std::error_code> service_client::create_service_instance()
{
    return call_as<std::uint64_t>(0, "create_service_instance");
}

std::expected<ipc_rpc::impl_linux::unique_fd, std::error_code> service_client::take_handed_object(std::uint64_t token)
{
    if (!connection_)
        return std::unexpected(std::make_error_code(std::errc::not_connected));
    return connection_->take_handed_object(token);
}

std::error_code service_client::close(std::uint64_t handle)
{
    if (!connection_)
        return std::make_error_code(std::errc::not_connected);
    return connection_->close_handle(handle, {});
}

bool service_client::wait_for_notification(std::uint64_t id, std::chrono::milliseconds limit)
{
    std::unique_lock lock(mutex_);
    // The list is searched before sleeping, so an id recorded earlier counts at once. A match is
    // not removed: waiting again for the same id succeeds until forget_notifications.
    return raised_changed_.wait_for(lock, limit,
                                    [&] { return std::find(raised_.begin(), raised_.end(), id) != raised_.end(); });
}

// Call this before triggering the awaited event; afterwards it could drop an id that has already
// arrived.
void service_client::forget_notifications()
{
    std::lock_guard lock(mutex_);
    raised_.clear();
}

} // namespace service_test
