// Assembly and teardown of one connection end, and the bounded reply wait.
#include "ipc_rpc/impl/connection_endpoint.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/call_output_cache.h"
#include "ipc_rpc/impl/rpc_packet.h"

namespace ipc_rpc::impl {

// Members are built in the order of their declaration, whatever the order here: the reply queue
// takes the callee's warnings and so must stay declared after the callee. The peer label reads
// peer_id_, because the parameter has been moved from by then.
connection_endpoint::connection_endpoint(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                                         std::shared_ptr<shared_memory_impl> outgoing,
                                         std::shared_ptr<shared_memory_impl> incoming,
                                         const function_table_set& tables, const resource_limits& limits,
                                         peer_account account)
    : peer_id_(std::move(peer_id)),
      executor_(std::move(executor)),
      outgoing_(std::move(outgoing)),
      incoming_(std::move(incoming)),
      limits_(limits),
      caller_(*this, limits.close_reply_wait),
      callee_(replies_, executor_, tables, [this] { return connection(); }, limits, account),
      replies_waiting_(outgoing_,
                       {[this](std::span<std::byte> slot) { return send_packet(slot); },
                        [this] { close_channels(); },
                        [this](bool pause) {
                            if (pause) {
                                callee_.pause_calls();
                                return;
                            }
                            std::weak_ptr<rpc_connection_client> weak;
                            {
                                // The lock covers only the copy. resume_calls runs without it,
                                // since the callee's own callback, connection(), takes the same
                                // mutex, which is not recursive.
                                std::lock_guard lock(connection_mutex_);
                                weak = connection_;
                            }
                            callee_.resume_calls(std::move(weak));
                        }},
                       {limits.queued_reply_bytes, limits.reply_slot_wait, limits.queued_replies}, account, callee_.warnings(),
                       peer_label(peer_id_, account)),
      receiver_(incoming_, caller_, callee_)
{
}

connection_endpoint::~connection_endpoint()
{
    tear_down();
}

// May run several times, from a derived destructor and again from the base one, so each step of
// close() has to bear being repeated. Once the pointer is reset, connection() returns null.
void connection_endpoint::tear_down()
{
    {
        std::lock_guard lock(connection_mutex_);
        connection_.reset();
    }
    close();
}

std::span<std::byte> connection_endpoint::acquire_send_buffer()
{
    // The deadline is taken anew for each slot, so the limit bounds one wait, not a whole call
    // that needs several slots.
    if (send_slot_limit_)
        return outgoing_.acquire_send_slot_until(std::chrono::steady_clock::now() + *send_slot_limit_);
    return outgoing_.acquire_send_slot();
}

std::error_code connection_endpoint::unsent_error() const
{
    // Meant to be asked after a slot came back empty. The channel's state is read now, so one that
    // closes just after the wait ran out gives connection_closed, not reply_timeout.
    return make_error_code(outgoing_.is_closed() ? status::connection_closed : status::reply_timeout);
}

bool connection_endpoint::send_packet(std::span<std::byte> slot)
{
    return outgoing_.push_packet(slot);
}

void connection_endpoint::set_connection(std::weak_ptr<rpc_connection_client> connection)
{
    std::lock_guard lock(connection_mutex_);
    // Held weakly, because the connection object keeps this endpoint alive; a strong pointer back
    // would let neither of them go.
    connection_ = std::move(connection);
}

std::shared_ptr<rpc_connection_client> connection_endpoint::connection() const
{
    std::lock_guard lock(connection_mutex_);
    return connection_.lock();
}

void connection_endpoint::start(std::string thread_name, recv_queue_thread::notification_callback callback,
                                std::shared_ptr<thread_reaper> reaper)
{
    // weak_from_this gives an empty pointer when no shared pointer owns the endpoint, where
    // shared_from_this would throw.
    receiver_.start(std::move(thread_name), std::move(callback), weak_from_this(), std::move(reaper));
}

void connection_endpoint::close_channels() noexcept
{
    // Channels first: whoever a closed caller wakes finds the connection closed.
    outgoing_.close();
    incoming_.close();
    caller_.close();
}

// Everything the threads may be waiting on is closed first, or the stops below could wait forever.
// The receiver stops before the callee closes, because it is what feeds the callee new calls.
void connection_endpoint::close()
{
    shut_down();
    replies_waiting_.stop();
    receiver_.stop();
    callee_.close();
}

void connection_endpoint::shut_down() noexcept
{
    close_channels();
    // A receive thread waiting for room in the task queue must get out
    // before it can be joined.
    callee_.close_queue();
}

std::span<std::byte> connection_endpoint::reply_channel::acquire_send_buffer()
{
    // Replies go through send_reply; a slot taken here waits no longer than
    // the queue's writer would.
    std::span<std::byte> slot =
        owner_.outgoing_.acquire_send_slot_until(std::chrono::steady_clock::now() + owner_.limits_.reply_slot_wait);
    // Empty on an open channel means that the peer freed no slot within reply_slot_wait, which
    // ends the connection. close_channels() joins no thread; close() would, and must not be called
    // from a task of this connection.
    if (slot.empty() && !owner_.outgoing_.is_closed())
        owner_.close_channels();
    return slot;
}

// Takes one of two ways: a large result with code 0 is first offered to hand_result_over, and
// whatever that declines goes to the reply queue. An error's block goes to the queue whatever its
// size.
void connection_endpoint::reply_channel::send_reply(uint64_t seq_id, int32_t code, std::vector<std::byte> block,
                                                    uint32_t reply_cell)
{
    if (code == 0 && block.size() >= min_file_result_size && owner_.hand_result_over(seq_id, block, reply_cell))
        return;
    // For example, 100 bytes in a block with room for a megabyte: the queue gets a vector of 100
    // bytes and the megabyte is offered to this thread's cache, where otherwise it would sit in
    // the queue until the peer reads.
    if (block.size() < min_file_result_size && block.capacity() >= min_file_result_size) {
        // A short result in the memory a large one left: the copy is small,
        // the memory stays with the thread.
        std::vector<std::byte> short_block(block.begin(), block.end());
        keep_call_output(std::move(block));
        block = std::move(short_block);
    }
    owner_.replies_waiting_.send(seq_id, code, std::move(block), reply_cell);
}

} // namespace ipc_rpc::impl
