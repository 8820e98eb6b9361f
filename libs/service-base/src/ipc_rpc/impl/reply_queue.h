// The replies of one connection that found the peer's ring full. A reply is
// written at once as far as free slots allow; what is left waits here, and
// a writer thread of the connection (started the first time a reply has to
// wait) hands it to the peer as slots come free. So the executor thread that
// ran the call never waits for the peer: a client that does not read its
// replies holds its own connection, never a thread that serves others.
//
// While replies wait, the connection's calls pause (the owner's pause hook),
// so what waits here is at most the replies of the calls that were running.
// The bytes are bounded per connection and charged to the peer's account,
// and the replies per connection in number; a reply above any of these
// bounds, or a peer that takes no packet within the slot wait, ends the
// connection at once (the end hook closes its channels
// and never waits).
//
// A reply that fits into one packet, to a call that waits in a reply cell,
// is handed over in that cell when nothing waits before it and a slot is
// free at once; otherwise it takes the ring like any other.
//
// Replies of one connection may interleave in the ring packet by packet;
// each packet names its call, and the packets of one reply keep their order
// (one thread writes them: the sender, then the writer for what was left).
//
// Owned by a connection endpoint; send() from any thread; stop() from the
// owner, never from the writer.
#pragma once

#include "ipc_rpc/impl/outgoing_reply.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/peer_limit_warnings.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ipc_rpc::impl {

class reply_queue {
public:
    struct hook_set {
        /// Publishes a written slot; false when the channel is closed.
        std::function<bool(std::span<std::byte>)> publish;
        /// Ends the connection without waiting for any thread.
        std::function<void()> end_connection;
        /// True: replies wait, the connection's calls pause; false: resume.
        std::function<void(bool)> pause_calls;
    };
    struct bound_set {
        uint64_t queued_bytes = 0;
        std::chrono::milliseconds slot_wait{0};
        std::size_t queued_replies = 0;
    };

    reply_queue(shm_channel& outgoing, hook_set hooks, bound_set bounds, peer_account account,
                peer_limit_warnings& warnings, std::string peer_label);
    /// stop().
    ~reply_queue();
    reply_queue(const reply_queue&) = delete;
    reply_queue& operator=(const reply_queue&) = delete;

    /// Writes the reply as far as slots are free at once, queues the rest.
    /// Never waits for the peer. `reply_cell`: see channel_interface::send_reply.
    void send(uint64_t seq_id, int32_t code, std::vector<std::byte> block, uint32_t reply_cell = 0);
    /// The same for a reply that is written already (a ret_file, say).
    void send(outgoing_reply reply, uint32_t reply_cell = 0);
    /// Final: drops what waits and joins the writer. The outgoing channel
    /// must be closed first (a writer waiting for a slot wakes then).
    void stop();
    /// Replies waiting for the peer.
    std::size_t waiting() const;

private:
    struct waiting_reply {
        held_bytes charge; // declared first: given back after the block is freed
        outgoing_reply reply;
        uint64_t counted = 0;
    };

    /// Writes packets while a slot is free at once; true once complete.
    bool write_while_free(outgoing_reply& reply);
    /// Hands a one-packet reply over in its cell; false when it took none
    /// (too long, no free slot, or the cell is not the call's).
    bool hand_to_cell(outgoing_reply& reply, uint32_t reply_cell);
    /// Under the mutex: queues the reply, or false when that passes a bound.
    bool enqueue(outgoing_reply reply);
    void writer_main(std::stop_token stop);
    /// Drops what waits (the connection is over).
    void drop_all();

    shm_channel& outgoing_;
    const hook_set hooks_;
    const bound_set bounds_;
    const peer_account account_;
    peer_limit_warnings& warnings_;
    const std::string peer_label_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<waiting_reply> queue_;
    uint64_t queued_bytes_ = 0;
    bool stopped_ = false;
    std::jthread writer_;
};

} // namespace ipc_rpc::impl
