// The connection operations both sides share.
#include "ipc_rpc/impl/endpoint_connection_client.h"

#include "ipc_rpc/rpc_error_category.h"

namespace ipc_rpc::impl {

// Passes each operation straight to the endpoint this object shares: a registration goes to the
// callee's root table, while closes and calls leave through the caller.
std::expected<object_handle, std::error_code> endpoint_connection_client::register_object(
    object_registration registration)
{
    return endpoint_->callee().table_root().register_object(std::move(registration));
}

std::error_code endpoint_connection_client::close_handle(object_handle handle, rpc_flags flags)
{
    return make_error_code(endpoint_->caller().close_handle(handle, flags));
}

// Only the integer outcome is converted; the result vector is handed on by reference, so this
// layer never touches its contents.
std::error_code endpoint_connection_client::call(object_handle handle, std::string_view name,
                                                 std::span<const std::byte> params, std::vector<std::byte>& result,
                                                 rpc_flags flags)
{
    return make_error_code(endpoint_->caller().call(handle, name, params, result, flags));
}

} // namespace ipc_rpc::impl
