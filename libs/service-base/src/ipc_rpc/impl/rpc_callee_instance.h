// The incoming half of one connection endpoint. The receive thread hands it
// every call_close, call_start and call_step packet; it checks the packet,
// looks the target up in the connection's tables, joins parameter blocks
// that span several packets and queues one task per complete call on the
// connection's task list. Executor threads run the tasks and send the
// replies through the connection's reply channel.
//
// Every call that can be answered is answered: a malformed or refused call
// gets a ret_err (unless it asked for no reply), including calls dropped
// because too many were half received. The receive operations run on the
// receive thread only; tasks run on the executor (or, for functions that
// answer from memory, at once on the receive thread: below).
//
// A parameter block that spans several packets is charged to the peer's
// account from its call start until its call has run; a call whose block
// would pass the connection's, the user's or the service's bound is refused.
// Each bound is logged once per peer. A half-received block that gains no
// byte for the stall limit is dropped, its call refused with 43 and its
// charge given back: a peer cannot hold bytes by announcing them only. The
// receive thread looks for such blocks between packets and, while any
// block is half received, wakes for it when no packet comes (see
// recv_queue_thread); time the receive thread itself spent waiting for
// room in the connection's queue does not count against the peer.
//
// A call to a function registered for the receive thread (call_site), whose
// parameters came whole in its call_start, runs at once on the receive
// thread when nothing of the connection waits to run (so calls still start
// in arrival order) and its replies are not held back; otherwise it queues
// like any other.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/block_assembler.h"
#include "ipc_rpc/impl/channel_interface.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/object_function_table_root.h"
#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/peer_limit_warnings.h"
#include "ipc_rpc/impl/task_list_container.h"
#include "ipc_rpc/resource_limits.h"
#include "ipc_rpc/rpc_types.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace ipc_rpc::impl {

class rpc_callee_instance {
public:
    /// The connection a task runs for, or empty once it is gone (the task is
    /// then dropped).
    using connection_getter = std::function<std::shared_ptr<rpc_connection_client>()>;

    /// Above this many half-received calls the oldest are dropped.
    static constexpr std::size_t partial_call_limit = 128;
    static constexpr std::size_t partial_calls_dropped = 64;

    rpc_callee_instance(channel_interface& reply_channel, std::shared_ptr<executor_thread_pool_interface> executor,
                        const function_table_set& tables, connection_getter getter,
                        const resource_limits& limits = {}, peer_account account = {});
    /// Closes the task list (waits for running tasks of this connection).
    ~rpc_callee_instance();
    rpc_callee_instance(const rpc_callee_instance&) = delete;
    rpc_callee_instance& operator=(const rpc_callee_instance&) = delete;

    /// A call packet, or the acknowledgement of a result file (its
    /// packet_size bytes), from the receive thread.
    void receive_rpc_packet(uint8_t type, uint64_t seq_id, std::span<const std::byte> packet);
    /// Final: queued tasks never run; returns once running ones have ended.
    /// Not from one of this connection's tasks.
    void close();
    /// Final for the queue only: a receive thread waiting for room goes on;
    /// running tasks are not waited for.
    void close_queue() { tasks_->close_queue(); }
    /// No further call starts until resume_calls (replies wait for the peer).
    void pause_calls() { tasks_->pause(); }
    void resume_calls(std::weak_ptr<rpc_connection_client> connection) { tasks_->resume(std::move(connection)); }
    peer_limit_warnings& warnings() noexcept { return warnings_; }
    const peer_account& account() const noexcept { return account_; }

    object_function_table_root& table_root() noexcept { return table_root_; }
    std::size_t partial_call_count() const noexcept { return partial_calls_.size(); }
    /// Complete calls waiting for their turn on the executor.
    std::size_t queued_calls() const { return tasks_->queued(); }
    /// Sum of the totals the half-received calls announced.
    uint64_t partial_call_bytes() const noexcept { return partial_bytes_; }
    /// Receive thread: drops (and refuses) every half-received call whose
    /// block has gained no byte for the stall limit by `now`; returns when
    /// the next of the others would be dropped, none while none is left.
    std::optional<std::chrono::steady_clock::time_point> drop_stalled_calls(
        std::chrono::steady_clock::time_point now);

private:
    struct partial_call {
        uint64_t seq_id = 0;
        std::shared_ptr<void> target;
        const rpc_function* function = nullptr;
        rpc_flags flags = 0;
        uint32_t total = 0;
        uint32_t reply_cell = 0;
        held_bytes charge;     // declared before the block: given back after it is freed
        block_assembler block; // grows as the steps arrive, in order
        std::chrono::steady_clock::time_point last_progress; // its start or its latest step
    };
    /// A call's parameter block with what it costs the peer's account.
    struct charged_block {
        held_bytes charge; // declared first: given back after the block is freed
        std::vector<std::byte> block;
    };

    void receive_call_start(uint64_t seq_id, std::span<const std::byte> packet);
    void receive_call_step(uint64_t seq_id, std::span<const std::byte> packet);
    /// The call's target and function; empty (logged and refused) when the
    /// look-up fails.
    std::optional<function_lookup_result> find_function(const call_start_fields& fields);
    void receive_close_handle(uint64_t seq_id, std::span<const std::byte> packet);
    void add_transaction(partial_call call);
    /// Removes a half-received call and its bytes from the budget.
    std::deque<partial_call>::iterator erase_partial(std::deque<partial_call>::iterator it);
    void execute_function_and_send_response(uint64_t seq_id, std::shared_ptr<void> target,
                                            const rpc_function* function, charged_block block, rpc_flags flags,
                                            uint32_t reply_cell);
    /// Runs a call on an executor thread and replies; the target is let go
    /// before the reply.
    void run_and_reply(uint64_t seq_id, std::shared_ptr<void>& target, const rpc_function& function,
                       std::vector<std::byte> params, rpc_flags flags, uint32_t reply_cell,
                       const std::shared_ptr<rpc_connection_client>& connection);
    /// Runs a call on the receive thread and replies.
    void run_inline(uint64_t seq_id, void* target, const rpc_function& function, std::span<const std::byte> params,
                    rpc_flags flags, uint32_t reply_cell);
    /// Charges a block of `total` bytes; false (logged once) when a bound
    /// refuses.
    bool charge_block(uint64_t seq_id, uint32_t total, held_bytes& charge);
    void execute_close_handle(uint64_t seq_id, object_handle handle, rpc_flags flags);
    void push_task(task_list_container::task work);
    void send_ret_packets(uint64_t seq_id, std::span<const std::byte> block);
    void send_ret_err_packet(int32_t code, uint64_t seq_id, std::span<const std::byte> block);
    /// A ret_err without block, unless the call wants no reply.
    void refuse(int32_t code, uint64_t seq_id, rpc_flags flags);

    channel_interface& reply_channel_;
    std::shared_ptr<executor_thread_pool_interface> executor_;
    object_function_table_root table_root_;
    std::deque<partial_call> partial_calls_;
    uint64_t partial_bytes_ = 0;
    const uint64_t partial_bytes_limit_;
    const std::chrono::milliseconds stall_limit_;
    /// When the receive thread last came back from waiting for queue room:
    /// no block counts as stalled for the time before.
    std::chrono::steady_clock::time_point receive_resumed_{};
    const peer_account account_;
    peer_limit_warnings warnings_;
    connection_getter connection_getter_;
    std::shared_ptr<task_list_container> tasks_;
};

} // namespace ipc_rpc::impl
