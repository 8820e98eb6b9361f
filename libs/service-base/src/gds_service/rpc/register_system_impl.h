// Registration of a technology's remote system object: the global function
// "create_service_instance", which gives each caller a new system object of
// the technology's class, then the method tables of the four remote
// interfaces behind the access gate. The service instance calls it when its
// RPC server starts.
#pragma once

#include "gds_service/notification_id_container.h"
#include "gds_shared/gds_ipc_interface/register_service_methods.h"
#include "gds_shared/gds_ipc_interface/system_service.h"
#include "ipc_rpc/rpc_call_context.h"
#include "ipc_rpc/rpc_error_category.h"
#include "ipc_rpc/rpc_function_registrar.h"

#include <functional>
#include <memory>

namespace gds_service::rpc {

using system_object_factory =
    std::function<std::shared_ptr<gds_ipc_interface::system_service>(notification_id_container)>;

/// The body of "create_service_instance": allocates the caller's
/// interface-list id (43 when none is free, and nothing is created), creates
/// the object, registers it with the calling connection and answers its
/// handle (a refused registration ends the call with the refusal's status).
ipc_rpc::status create_system_object(ipc_rpc::rpc_call_context& context, const system_object_factory& make);

/// The gate that holds every remote call to the access table (access_rules.h).
std::shared_ptr<const gds_ipc_interface::call_gate> make_access_gate();

template <class System>
void register_system_impl(ipc_rpc::rpc_function_registrar& registrar)
{
    registrar.add_function("create_service_instance", [](ipc_rpc::rpc_call_context& context) {
        return create_system_object(context, [](notification_id_container id) {
            return std::static_pointer_cast<gds_ipc_interface::system_service>(
                std::make_shared<System>(std::move(id)));
        });
    });
    gds_ipc_interface::register_service_methods(registrar, make_access_gate());
}

} // namespace gds_service::rpc
