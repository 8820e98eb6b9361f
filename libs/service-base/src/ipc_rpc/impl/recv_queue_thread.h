// The receive thread of one connection endpoint: waits on the incoming
// channel, checks each packet's header and hands it to the endpoint's caller
// (replies) or callee (calls), and delivers notification bits to a callback.
// Replies handed over in reply cells never pass here: the calling thread
// takes those itself (see rpc_caller_instance).
// While the callee holds half-received parameter blocks, the thread also
// wakes when the oldest would stall, so a peer that sends nothing more
// still has its block dropped (see rpc_callee_instance); otherwise it sleeps
// until a packet comes.
// Slots are given back only after their packet has been handled, so handlers
// read the shared memory in place. The thread ends when the channel is closed
// (by either process); the caller is closed then, so no call keeps waiting
// for a reply that can no longer arrive. Its owner closes the channel and
// joins (join, or destruction).
//
// The owner may be destroyed on this very thread (a notification callback,
// or a handler, lets go of the last reference): given a keep-alive
// reference, the thread holds its owner while it handles a packet, so the
// owner's destruction happens between packets, and stop() called there
// hands the thread to the reaper it was started with (see thread_reaper),
// or detaches it when there is none; the thread then ends without touching
// the object again.
#pragma once

#include "ipc_rpc/impl/rpc_callee_instance.h"
#include "ipc_rpc/impl/rpc_caller_instance.h"
#include "ipc_rpc/impl/thread_reaper.h"
#include "ipc_rpc/linux/shm_channel.h"

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace ipc_rpc::impl {

class recv_queue_thread {
public:
    /// Called on the receive thread with each notification id; must return quickly.
    using notification_callback = std::function<void(uint64_t)>;

    recv_queue_thread(shm_channel& incoming, rpc_caller_instance& caller, rpc_callee_instance& callee) noexcept;
    /// Closes the channel and joins.
    ~recv_queue_thread();
    recv_queue_thread(const recv_queue_thread&) = delete;
    recv_queue_thread& operator=(const recv_queue_thread&) = delete;

    /// Once per object: names the thread (also the label of trace lines) and
    /// starts it. `keep_alive` is the owner, held while a packet is handled;
    /// empty when the owner is not shared (it then must not be destroyed on
    /// this thread). A `reaper` counts the thread while it runs and joins it
    /// when the owner is destroyed on it.
    void start(std::string name, notification_callback callback, std::weak_ptr<void> keep_alive = {},
               std::shared_ptr<thread_reaper> reaper = {});
    bool running() const noexcept { return thread_.joinable(); }
    /// Closes the incoming channel, waits for the thread and drops the callback.
    void stop();

    /// One slot's bytes: checks the header and dispatches the packet.
    void receive_span(std::span<const std::byte> slot);

private:
    struct thread_state {
        std::atomic<bool> orphaned{false}; // the object is gone; the thread must not touch it
    };

    void thread_main(std::weak_ptr<void> keep_alive, bool guarded, const std::shared_ptr<thread_state>& state);
    void receive_rpc_packet_(uint8_t type, uint64_t seq_id, std::span<const std::byte> packet);
    void deliver_notifications(const shm_pop_result& popped);

    shm_channel& incoming_;
    rpc_caller_instance& caller_;
    rpc_callee_instance& callee_;
    std::string name_;
    std::jthread thread_;
    std::shared_ptr<thread_state> state_;
    std::shared_ptr<thread_reaper> reaper_;
    std::shared_ptr<thread_reaper::ticket> ticket_;
    notification_callback callback_;
};

} // namespace ipc_rpc::impl
