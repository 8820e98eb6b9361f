// Replies that wait for the peer, and the writer that hands them over.
#include "ipc_rpc/impl/reply_queue.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/thread_name.h"
#include "ipc_rpc/impl/rpc_packet.h"

#include <optional>

namespace ipc_rpc::impl {
namespace {

namespace glog = gds_helper::log;

/// A whole slot, or empty (a short one would let a packet run past its end).
std::span<std::byte> whole_slot(std::span<std::byte> slot) noexcept
{
    return slot.size() < packet_slot_size ? std::span<std::byte>{} : slot.first(packet_slot_size);
}

} // namespace

reply_queue::reply_queue(shm_channel& outgoing, hook_set hooks, bound_set bounds, peer_account account,
                         peer_limit_warnings& warnings, std::string peer_label)
    : outgoing_(outgoing),
      hooks_(std::move(hooks)),
      bounds_(bounds),
      account_(std::move(account)),
      warnings_(warnings),
      peer_label_(std::move(peer_label))
{
}

reply_queue::~reply_queue()
{
    stop();
}

void reply_queue::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    if (writer_.joinable()) {
        writer_.request_stop();
        writer_.join();
    }
    drop_all();
}

std::size_t reply_queue::waiting() const
{
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool reply_queue::write_while_free(outgoing_reply& reply)
{
    for (;;) {
        // A limit in the past: a free slot or none, without waiting.
        const std::span<std::byte> slot = whole_slot(outgoing_.acquire_send_slot_until({}));
        if (slot.empty())
            return false;
        const bool done = reply.write_next(slot);
        if (!hooks_.publish(slot))
            return false;
        if (done)
            return true;
    }
}

bool reply_queue::hand_to_cell(outgoing_reply& reply, uint32_t reply_cell)
{
    if (reply_cell == 0 || !reply.fits_one_packet())
        return false;
    const std::span<std::byte> slot = whole_slot(outgoing_.acquire_send_slot_until({}));
    if (slot.empty())
        return false;
    (void)reply.write_next(slot);
    if (outgoing_.hand_to_reply_cell(reply_cell - 1, reply.seq_id(), slot))
        return true;
    // Not the call's cell: the written packet goes through the ring.
    (void)hooks_.publish(slot);
    return true;
}

void reply_queue::send(uint64_t seq_id, int32_t code, std::vector<std::byte> block, uint32_t reply_cell)
{
    send(outgoing_reply(seq_id, code, std::move(block)), reply_cell);
}

void reply_queue::send(outgoing_reply reply, uint32_t reply_cell)
{
    bool queued_behind = false;
    bool over = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        // Behind the replies that wait already, so that the writer's wait
        // stays the only one.
        if (!queue_.empty()) {
            queued_behind = true;
            over = !enqueue(std::move(reply));
        }
    }
    if (!queued_behind) {
        if (hand_to_cell(reply, reply_cell) || write_while_free(reply) || outgoing_.is_closed())
            return;
        std::lock_guard lock(mutex_);
        if (stopped_)
            return;
        over = !enqueue(std::move(reply));
    }
    // The writer sees the closed channel and drops what waits.
    if (over)
        hooks_.end_connection();
}

bool reply_queue::enqueue(outgoing_reply reply)
{
    // A slot's worth on top of the block: a queued empty reply costs too.
    const uint64_t cost = reply.remaining() + packet_slot_size;
    if (cost > bounds_.queued_bytes - std::min(queued_bytes_, bounds_.queued_bytes)) {
        if (warnings_.first(peer_limit::queued_reply_bytes))
            GDS_LOG_LIMITED(
                glog::level::warn, glog::channel::def,
                "Client {} takes no replies while {} bytes of them wait (at most {}); closing its connection.",
                peer_label_, queued_bytes_ + cost, bounds_.queued_bytes);
        return false;
    }
    if (queue_.size() >= bounds_.queued_replies) {
        if (warnings_.first(peer_limit::queued_replies))
            GDS_LOG_LIMITED(glog::level::warn, glog::channel::def,
                            "Client {} takes no replies while {} of them wait (at most {}); closing its connection.",
                            peer_label_, queue_.size() + 1, bounds_.queued_replies);
        return false;
    }
    // The user's budget counts the blocks only: replies without one cannot
    // push a user who is at the bound out of its connections.
    held_bytes charge;
    const peer_byte_budget::refusal refused = account_.try_charge(reply.remaining(), charge);
    if (refused != peer_byte_budget::refusal::none) {
        const bool of_uid = refused == peer_byte_budget::refusal::uid_bound;
        if (warnings_.first(of_uid ? peer_limit::uid_bytes : peer_limit::total_bytes))
            GDS_LOG_LIMITED_PER(
                of_uid ? 0 : 1, 2, glog::level::warn, glog::channel::def,
                "Client {} takes no replies and the service holds the most bytes it keeps for {} ({}); closing "
                "its connection.",
                peer_label_, of_uid ? "one user" : "all clients",
                of_uid ? account_.budget->per_uid_limit() : account_.budget->total_limit());
        return false;
    }
    queue_.push_back({std::move(charge), std::move(reply), cost});
    queued_bytes_ += cost;
    if (queue_.size() == 1)
        hooks_.pause_calls(true);
    if (!writer_.joinable())
        writer_ = std::jthread([this](std::stop_token stop) { writer_main(std::move(stop)); });
    wake_.notify_one();
    return true;
}

void reply_queue::writer_main(std::stop_token stop)
{
    gds_helper::set_thread_name("ipc-reply");
    for (;;) {
        waiting_reply* front = nullptr;
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); }))
                return;
            // Only this thread takes replies off the queue, and appending
            // keeps references valid: the front stays put while it is written.
            front = &queue_.front();
        }
        const std::span<std::byte> slot =
            whole_slot(outgoing_.acquire_send_slot_until(std::chrono::steady_clock::now() + bounds_.slot_wait));
        if (slot.empty()) {
            if (!outgoing_.is_closed() && warnings_.first(peer_limit::reply_slot_wait))
                GDS_LOG_LIMITED(glog::level::warn, glog::channel::def,
                                "Client {} took no packet for {} ms; closing its connection.", peer_label_,
                                bounds_.slot_wait.count());
            hooks_.end_connection();
            drop_all();
            return;
        }
        const bool done = front->reply.write_next(slot);
        if (!hooks_.publish(slot)) {
            drop_all();
            return;
        }
        if (!done)
            continue;
        std::optional<waiting_reply> sent; // its block and charge go after the lock
        {
            std::lock_guard lock(mutex_);
            sent.emplace(std::move(queue_.front()));
            queue_.pop_front();
            queued_bytes_ -= std::min(queued_bytes_, sent->counted);
            if (queue_.empty() && !stopped_)
                hooks_.pause_calls(false);
        }
    }
}

void reply_queue::drop_all()
{
    std::deque<waiting_reply> dropped;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        dropped.swap(queue_);
        queued_bytes_ = 0;
    }
}

} // namespace ipc_rpc::impl
