// The per-thread current caller id.
#include "ipc_rpc/current_caller.h"

namespace ipc_rpc {
namespace {
thread_local std::string_view current_caller_id;
} // namespace

std::string_view get_current_caller_id() noexcept
{
    return current_caller_id;
}

namespace impl {

current_caller_scope::current_caller_scope(std::string_view peer_id) noexcept : previous_(current_caller_id)
{
    current_caller_id = peer_id;
}

current_caller_scope::~current_caller_scope()
{
    current_caller_id = previous_;
}

} // namespace impl
} // namespace ipc_rpc
