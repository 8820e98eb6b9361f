// Registers the methods of the four remote interfaces (system, interface,
// device, stream channel: 10, 14, 17 and 4 methods) with a registrar, each
// table in its order, under the interfaces' type names. The service calls it
// after registering its global function; a call then reaches the object
// registered under that type name through virtual dispatch.
#pragma once

namespace ipc_rpc {
class rpc_function_registrar;
}

namespace gds_ipc_interface {

void register_service_methods(ipc_rpc::rpc_function_registrar& registrar);

} // namespace gds_ipc_interface
