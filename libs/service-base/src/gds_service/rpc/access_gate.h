// The service's gate in front of every remote method: looks up the method's
// row in the access table, takes the caller's rights from the called object
// (its access mode) and from the kernel's credentials of the connection
// (privileged or not), and refuses with errc 13 what the rights do not
// cover. A refusal is logged at warning once per client and method, so a
// client that insists cannot fill the log. Shared by all connections; runs
// on the executor threads, concurrently.
#pragma once

#include "gds_shared/gds_ipc_interface/register_service_methods.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace gds_service::rpc {

class access_gate final : public gds_ipc_interface::call_gate {
public:
    std::error_code admit(std::string_view interface, std::string_view method, const void* object,
                          const ipc_rpc::rpc_call_context& context) const override;

private:
    /// Whether this client's refusal of this method has not been logged yet.
    bool first_refusal(std::string_view caller, std::string_view method) const;

    mutable std::mutex logged_mutex_;
    mutable std::set<std::pair<std::string, std::string>> logged_;
};

} // namespace gds_service::rpc
