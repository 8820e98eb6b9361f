// Registers the methods of the four remote interfaces (system, interface,
// device, stream channel: 10, 14, 18 and 4 methods) with a registrar, each
// table in its order, under the interfaces' type names. The service calls it
// after registering its global function; a call then reaches the object
// registered under that type name through virtual dispatch, after the
// service's gate admitted it.
#pragma once

#include <memory>
#include <string_view>
#include <system_error>

namespace ipc_rpc {
class rpc_function_registrar;
struct rpc_call_context;
} // namespace ipc_rpc

namespace gds_ipc_interface {

/// Decides before every call whether its caller may make it. `interface` is
/// "system", "interface", "device" or "stream_channel", and `object` points
/// to the called object as that interface type. An error refuses the call:
/// the method does not run and the caller receives the error in the method's
/// result. Runs on the executor threads, concurrently.
class call_gate {
public:
    virtual ~call_gate() = default;
    virtual std::error_code admit(std::string_view interface, std::string_view method, const void* object,
                                  const ipc_rpc::rpc_call_context& context) const = 0;
};

/// Without a gate every call runs.
void register_service_methods(ipc_rpc::rpc_function_registrar& registrar,
                              std::shared_ptr<const call_gate> gate = nullptr);

} // namespace gds_ipc_interface
