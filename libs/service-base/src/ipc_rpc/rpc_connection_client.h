// One connection to a peer as the code above the RPC layer sees it: objects
// are registered on it, calls and handle closes go through it, and on the
// service side notification ids are allocated and signalled on it. The
// service's per-client connection and the producer's client connection
// implement it; a running call reaches its connection through its call context.
//
// Objects that the service shares with one client (a device's property
// block, for example) are handed over as descriptors: the service calls
// hand_over_object when the client is entitled to the object and returns the
// token in the call's result; the client takes the descriptor by that token.
#pragma once

#include "ipc_rpc/linux/peer_credentials.h"
#include "ipc_rpc/linux/unique_fd.h"
#include "ipc_rpc/object_registration.h"
#include "ipc_rpc/rpc_types.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace ipc_rpc {

/// Where the service signals and gives back a connection's notification ids,
/// held apart from the connection: whoever holds it never keeps the
/// connection, and with it the client's objects, alive. A thread that raises
/// a notification (the USB event thread delivering a camera's event, say)
/// must never be the one left to end the connection: ending it ends the
/// client's objects, which take the locks that thread may hold. Once the
/// connection has gone it does nothing.
class notification_target {
public:
    virtual ~notification_target() = default;
    /// False once the connection is gone or its channel closed.
    virtual bool signal(uint64_t id) = 0;
    virtual void free(uint64_t id) = 0;
};

class rpc_connection_client {
public:
    virtual ~rpc_connection_client() = default;

    virtual std::expected<object_handle, std::error_code> register_object(object_registration registration) = 0;
    virtual std::error_code close_handle(object_handle handle, rpc_flags flags) = 0;
    virtual std::error_code call(object_handle handle, std::string_view name, std::span<const std::byte> params,
                                 std::vector<std::byte>& result, rpc_flags flags) = 0;
    virtual std::optional<uint64_t> alloc_notification_id() = 0;
    /// Service: where the ids this connection allocates are signalled and
    /// freed; null on the client's connection.
    virtual std::shared_ptr<notification_target> notifications() const;
    /// Through notifications(), for a call of this connection: false, and
    /// nothing freed, on a connection without.
    bool signal_notification(uint64_t id) const;
    void free_notification_id(uint64_t id) const;

    /// Service: sends a duplicate of `descriptor` to this connection's client
    /// and returns the token that names it there. The service's own
    /// descriptor stays open. Not supported on the client's connection.
    virtual std::expected<uint64_t, std::error_code> hand_over_object(int descriptor);
    /// Client: the descriptor the service handed over under `token`, waiting
    /// at most one second for it (it travels on the control socket, the
    /// token in a call result). Each token is taken once. Not supported on
    /// the service's connections.
    virtual std::expected<impl_linux::unique_fd, std::error_code> take_handed_object(uint64_t token);
    /// Service: who the client is as the kernel saw it connect (never what
    /// the client says); empty on the client's connection.
    virtual std::optional<impl_linux::peer_credentials> peer_credentials() const;
    /// Service: whether the connection has ended (the client closed it or
    /// its process is gone), so that nobody will take a running call's
    /// result. False on the client's connection.
    virtual bool ended() const;
};

} // namespace ipc_rpc
