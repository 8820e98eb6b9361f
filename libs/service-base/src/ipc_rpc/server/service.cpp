// The public server object: forwards to its private instance.
#include "ipc_rpc/server/service.h"

#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/server/service_instance.h"

namespace ipc_rpc::server {

service::service() : instance_(std::make_unique<service_instance>()) {}

service::service(const resource_limits& limits) : instance_(std::make_unique<service_instance>(limits)) {}

// Defaulted here, not in the header, because destroying the unique_ptr needs service_instance
// complete.
service::~service() = default;

std::error_code service::start(const service_id& id, const rpc_function_registrar& registrar)
{
    // The instance copies the tables before its acceptor thread starts, so the registrar need not
    // outlive this call.
    return instance_->start(id, registrar.tables());
}

} // namespace ipc_rpc::server
