// One client's hold on one opened device: the device reference keys its
// access bookkeeping on the token's identity (its address), so two clients
// with the same name stay two clients. Made for the RPC call that opens the
// device and held through shared pointers by the client's remote objects.
#pragma once

#include "ipc_rpc/linux/peer_credentials.h"

#include <memory>
#include <optional>
#include <string>

namespace gds_service {

struct client_ownership_token_base {
    std::string client_name;
    /// The client's process as the kernel saw it connect; empty for a holder
    /// without a connection (the service's own use, in-process tests).
    std::optional<ipc_rpc::impl_linux::peer_credentials> peer = std::nullopt;
};

using client_token = std::shared_ptr<client_ownership_token_base>;

/// A new token named after the client whose RPC call the current thread runs
/// (empty outside a call).
client_token make_client_ownership_token();

/// The client name, or "client_id = 0x0" for an empty pointer.
std::string token_name(const client_token& token);

/// While it lives, names the client whose call this thread runs, for the
/// camera accesses below it (its device object sets it around them). The
/// service's own accesses run without one.
class current_client_scope {
public:
    explicit current_client_scope(const client_token& token) noexcept;
    ~current_client_scope();
    current_client_scope(const current_client_scope&) = delete;
    current_client_scope& operator=(const current_client_scope&) = delete;

    /// The client named on this thread; null outside every scope.
    static const client_token* get() noexcept;

private:
    const client_token* previous_;
};

} // namespace gds_service
