// Which peer the calling thread is serving: set by the callee for the length
// of one remote call or handle close, empty everywhere else.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace ipc_rpc {
class rpc_connection_client;
namespace impl {
struct peer_account;
}

/// The peer id of the connection whose call this thread runs, or an empty view.
std::string_view get_current_caller_id() noexcept;
/// The uid the connection whose call this thread runs is charged to (the
/// kernel's uid of the peer in the service), or none: the thread runs no
/// call (one of the service's own).
std::optional<uid_t> get_current_caller_uid() noexcept;

/// Memory a call holds while it runs beyond its parameter block (a large
/// result it builds), charged to its caller's user and to the service's
/// bytes as blocks are, until this goes. Empty when nothing is charged.
class call_charge {
public:
    call_charge() noexcept = default;
    explicit call_charge(std::shared_ptr<void> held) noexcept : held_(std::move(held)) {}

private:
    std::shared_ptr<void> held_;
};

/// Charges `bytes` to the connection whose call this thread runs before the
/// call makes the service hold them: a client's bytes are bounded wherever
/// they are held, so no user's calls can make the service hold more than
/// its share, nor all users together more than the service's bound.
/// std::errc::not_enough_memory when either bound refuses. On a thread that
/// runs no call (or for a connection charged to no budget) nothing is
/// charged and nothing refused.
std::expected<call_charge, std::error_code> charge_current_call(std::uint64_t bytes);

/// Whether the connection whose call this thread runs has ended: nobody will
/// take the call's result, so a long call made of many steps (a large camera
/// read) may stop between two of them rather than go on for a client that
/// is gone. False on a thread that runs no call.
bool current_call_abandoned() noexcept;

namespace impl {

/// Sets this thread's current caller for its lifetime and restores the
/// previous value afterwards, also when the call leaves by an exception. The
/// viewed text must outlive the scope (the connection keeps it).
class current_caller_scope {
public:
    /// `account` (which must outlive the scope) is what charge_current_call
    /// charges; `connection` (the same) is what current_call_abandoned asks.
    current_caller_scope(std::string_view peer_id, uid_t uid, const peer_account* account = nullptr,
                         const rpc_connection_client* connection = nullptr) noexcept;
    ~current_caller_scope();
    current_caller_scope(const current_caller_scope&) = delete;
    current_caller_scope& operator=(const current_caller_scope&) = delete;

private:
    std::string_view previous_;
    std::optional<uid_t> previous_uid_;
    const peer_account* previous_account_;
    const rpc_connection_client* previous_connection_;
};

} // namespace impl
} // namespace ipc_rpc
