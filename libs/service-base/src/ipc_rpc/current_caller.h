// Which peer the calling thread is serving: set by the callee for the length
// of one remote call or handle close, empty everywhere else.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace ipc_rpc {

/// The peer id of the connection whose call this thread runs, or an empty view.
std::string_view get_current_caller_id() noexcept;
/// The uid the connection whose call this thread runs is charged to (the
/// kernel's uid of the peer in the service), or none: the thread runs no
/// call (one of the service's own).
std::optional<uid_t> get_current_caller_uid() noexcept;

namespace impl {

/// Sets this thread's current caller for its lifetime and restores the
/// previous value afterwards, also when the call leaves by an exception. The
/// viewed text must outlive the scope (the connection keeps it).
class current_caller_scope {
public:
    current_caller_scope(std::string_view peer_id, uid_t uid) noexcept;
    ~current_caller_scope();
    current_caller_scope(const current_caller_scope&) = delete;
    current_caller_scope& operator=(const current_caller_scope&) = delete;

private:
    std::string_view previous_;
    std::optional<uid_t> previous_uid_;
};

} // namespace impl
} // namespace ipc_rpc
