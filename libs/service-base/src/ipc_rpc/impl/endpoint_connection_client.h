// What both kinds of connection object share: registering objects in the
// endpoint's table, and calls and handle closes through its caller, whose
// integer results become RPC-category error codes. It holds its endpoint
// alive; the endpoint refers back to it only weakly.
#pragma once

#include "ipc_rpc/impl/connection_endpoint.h"
#include "ipc_rpc/rpc_connection_client.h"

#include <memory>

namespace ipc_rpc::impl {

class endpoint_connection_client : public rpc_connection_client {
public:
    explicit endpoint_connection_client(std::shared_ptr<connection_endpoint> endpoint) noexcept
        : endpoint_(std::move(endpoint))
    {
    }

    std::expected<object_handle, std::error_code> register_object(object_registration registration) override;
    std::error_code close_handle(object_handle handle, rpc_flags flags) override;
    std::error_code call(object_handle handle, std::string_view name, std::span<const std::byte> params,
                         std::vector<std::byte>& result, rpc_flags flags) override;

private:
    std::shared_ptr<connection_endpoint> endpoint_;
};

} // namespace ipc_rpc::impl
