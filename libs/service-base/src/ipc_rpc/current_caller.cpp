// The per-thread current caller id, uid and account.
#include "ipc_rpc/current_caller.h"

#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/rpc_connection_client.h"

namespace ipc_rpc {
namespace {
// Keeps four thread-local values that describe whose call the thread is running. A
// current_caller_scope saves them, installs those of its own connection and puts the saved ones
// back when it ends; the free functions only read them, so they answer for the calling thread
// alone and take no lock. Because each scope keeps what it replaced, scopes may nest on a thread,
// but they must end in the reverse order of their start.
thread_local std::string_view current_caller_id;
thread_local std::optional<uid_t> current_caller_uid;
thread_local const impl::peer_account* current_caller_account = nullptr;
thread_local const rpc_connection_client* current_caller_connection = nullptr;
} // namespace

std::string_view get_current_caller_id() noexcept
{
    return current_caller_id;
}

std::optional<uid_t> get_current_caller_uid() noexcept
{
    return current_caller_uid;
}

std::expected<call_charge, std::error_code> charge_current_call(std::uint64_t bytes)
{
    if (current_caller_account == nullptr)
        return call_charge{};
    impl::held_bytes charge;
    // Whichever bound refuses, the kind of refusal is dropped here and the call sees the one
    // error.
    if (current_caller_account->try_charge(bytes, charge) != impl::peer_byte_budget::refusal::none)
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    // Moved into a shared holder, so copies of the call_charge share a single charge that goes
    // with the last of them.
    return call_charge(std::make_shared<impl::held_bytes>(std::move(charge)));
}

bool current_call_abandoned() noexcept
{
    return current_caller_connection != nullptr && current_caller_connection->ended();
}

namespace impl {

current_caller_scope::current_caller_scope(std::string_view peer_id, uid_t uid, const peer_account* account,
                                           const rpc_connection_client* connection) noexcept
    : previous_(current_caller_id), previous_uid_(current_caller_uid), previous_account_(current_caller_account),
      previous_connection_(current_caller_connection)
{
    current_caller_id = peer_id;
    current_caller_uid = uid;
    current_caller_account = account;
    current_caller_connection = connection;
}

current_caller_scope::~current_caller_scope()
{
    current_caller_id = previous_;
    current_caller_uid = previous_uid_;
    current_caller_account = previous_account_;
    current_caller_connection = previous_connection_;
}

} // namespace impl
} // namespace ipc_rpc
