// The functions the endpoint tests and the peer program offer over a real
// connection, and what they let a test observe on the serving side: objects
// registered on a client's connection (and when they die), the connection a
// call came through, and a hook when a call blocks on purpose.
//
//   "empty"               nothing in, nothing out
//   "result_block"        uint64 size in; that many bytes out (i & 0xff)
//   "genicam_error"       uint32 value in; std::error_code of the GenICam category out
//   "caller_id"           the caller id the call runs under, as a string
//   "make_object"         registers a tracked object on the caller's connection; its handle out
//   "remember_connection" keeps the caller's connection (weakly) in the hooks
//   "notify_me"           allocates a notification id, signals it, returns it (uint64)
//   "block"               calls on_blocked, then never returns
//   "sleep"               uint32 milliseconds in (at most 60000); returns after that long
//                         (a slow camera access)
//   "param_digest"        any block in; its size (uint64) and block_digest (uint64) out
//   "hand_block"          hands the caller the serving side's 4096-byte region (its first
//                         byte counts the hand-overs); the token out (uint64)
//   "gate"                waits until the gate is opened (a call that holds its executor)
//   "gated"               how many "gate" calls wait now (uint32 out)
//   "open_gate"           opens the gate for good: every "gate" call returns
#pragma once

#include "ipc_rpc/rpc_connection_client.h"
#include "ipc_rpc/rpc_function_registrar.h"
#include "ipc_rpc/shared_memory_region.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>

namespace ipc_rpc_test {

struct endpoint_test_hooks {
    std::mutex mutex;
    std::condition_variable changed;
    int live_objects = 0;
    int made_objects = 0;
    std::weak_ptr<ipc_rpc::rpc_connection_client> last_connection;
    std::function<void()> on_blocked;
    int gated = 0;
    bool gate_open = false;
    /// The object "hand_block" hands over; made at registration.
    gds_helper::shared_memory_region::pointer region;

    /// Waits at most `limit` for `done` (checked under the mutex).
    bool wait_for(std::chrono::milliseconds limit, const std::function<bool()>& done);
};

/// FNV-1a over the bytes: what "param_digest" answers for a block.
uint64_t block_digest(std::span<const std::byte> block) noexcept;

void register_endpoint_test_functions(ipc_rpc::rpc_function_registrar& registrar, endpoint_test_hooks& hooks);

} // namespace ipc_rpc_test
