// The service's side of the RPC layer. The service core creates one, registers
// its functions in a registrar and starts it on its service id; any number of
// client processes then connect through the control socket and get each a
// connection of their own. Destroying the server ends every connection
// (their clients' calls then fail with 42) and removes the socket file.
// A server is started once; start and destruction belong to one thread.
#pragma once

#include <memory>
#include <system_error>

namespace ipc_rpc {
class rpc_function_registrar;
struct resource_limits;
struct service_id;
} // namespace ipc_rpc

namespace ipc_rpc::server {

class service {
public:
    /// Starts the executor pool "srv-exec-0" to "srv-exec-3"; nothing listens
    /// yet. The clients are held to the default resource_limits.
    service();
    /// As above, with bounds of the caller's choice (tests).
    explicit service(const resource_limits& limits);
    ~service();
    service(const service&) = delete;
    service& operator=(const service&) = delete;

    /// Listens on the id's socket path with a copy of the registrar's tables
    /// (later registrations do not reach the server); 0 (system category)
    /// once the socket listens, else the error that prevented it: EADDRINUSE
    /// (logged with the holder's pid and uid) when a live service already
    /// listens on the path, which is then left to it.
    std::error_code start(const service_id& id, const rpc_function_registrar& registrar);

    class service_instance;

private:
    std::unique_ptr<service_instance> instance_;
};

} // namespace ipc_rpc::server
