// The per-thread current caller id and uid.
#include "ipc_rpc/current_caller.h"

namespace ipc_rpc {
namespace {
thread_local std::string_view current_caller_id;
thread_local std::optional<uid_t> current_caller_uid;
} // namespace

std::string_view get_current_caller_id() noexcept
{
    return current_caller_id;
}

std::optional<uid_t> get_current_caller_uid() noexcept
{
    return current_caller_uid;
}

namespace impl {

current_caller_scope::current_caller_scope(std::string_view peer_id, uid_t uid) noexcept
    : previous_(current_caller_id), previous_uid_(current_caller_uid)
{
    current_caller_id = peer_id;
    current_caller_uid = uid;
}

current_caller_scope::~current_caller_scope()
{
    current_caller_id = previous_;
    current_caller_uid = previous_uid_;
}

} // namespace impl
} // namespace ipc_rpc
