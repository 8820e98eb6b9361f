// One end of a connection in one process: the peer's id, the outgoing and
// the incoming packet channel, the caller and the callee that use them, and
// the receive thread that feeds both. The service's per-client entry and the
// producer's client instance are connection endpoints; their connection
// objects (what the code above the RPC layer holds) keep them alive.
//
// Replies go out through the connection's reply queue: the executor thread
// that ran a call never waits for the peer's ring; a peer that takes no
// packet for the reply slot wait, or leaves more replies waiting than its
// bounds allow, has its connection closed (its pending calls end with code
// 42). Calls of this end still wait for a slot without limit. A large
// result may leave another way (hand_result_over: the service's memory files).
//
// Ending a connection comes in two halves: shut_down() closes everything and
// never waits (the service's acceptor calls it), and the destructor, run by
// whoever lets go of the last reference (often the executor job of the last
// running call), joins the connection's threads.
#pragma once

#include "ipc_rpc/executor_thread_pool_interface.h"
#include "ipc_rpc/impl/channel_interface.h"
#include "ipc_rpc/impl/function_table.h"
#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/recv_queue_thread.h"
#include "ipc_rpc/impl/reply_queue.h"
#include "ipc_rpc/impl/rpc_callee_instance.h"
#include "ipc_rpc/impl/rpc_caller_instance.h"
#include "ipc_rpc/linux/shared_memory_impl.h"
#include "ipc_rpc/linux/shm_channel.h"
#include "ipc_rpc/resource_limits.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace ipc_rpc::impl {

class connection_endpoint : public channel_interface, public std::enable_shared_from_this<connection_endpoint> {
public:
    /// The peer id is fixed for the endpoint's life: running calls read it
    /// as their current caller.
    connection_endpoint(std::string peer_id, std::shared_ptr<executor_thread_pool_interface> executor,
                        std::shared_ptr<shared_memory_impl> outgoing, std::shared_ptr<shared_memory_impl> incoming,
                        const function_table_set& tables, const resource_limits& limits = {},
                        peer_account account = {});
    /// Closes everything (as close()) and releases the registered objects.
    ~connection_endpoint() override;
    connection_endpoint(const connection_endpoint&) = delete;
    connection_endpoint& operator=(const connection_endpoint&) = delete;

    /// A free outgoing slot, waiting without limit; empty once closed.
    std::span<std::byte> acquire_send_buffer() override;
    /// 44 (reply_timeout) when the bounded wait for a slot ended it, else 42.
    std::error_code unsent_error() const override;
    /// From now on the wait for a free slot of the outgoing channel lasts at
    /// most `limit` (a peer that takes no packet); before the first call.
    void limit_send_slot_wait(std::chrono::milliseconds limit) noexcept { send_slot_limit_ = limit; }
    /// Publishes a slot (replies too); the producer's endpoint traces it first.
    bool send_packet(std::span<std::byte> slot) override;
    std::string_view peer_id() const override { return peer_id_; }

    /// The connection object the callee's tasks run for; set before start.
    void set_connection(std::weak_ptr<rpc_connection_client> connection);
    std::shared_ptr<rpc_connection_client> connection() const;

    /// Starts the receive thread. An endpoint held by a shared pointer may be
    /// destroyed on that thread (by a callback that lets go of the last
    /// reference); one that is not must outlive it. A `reaper` counts the
    /// thread and joins it then (see thread_reaper).
    void start(std::string thread_name, recv_queue_thread::notification_callback callback,
               std::shared_ptr<thread_reaper> reaper = {});
    /// Ends the connection: pending and later calls return 42, both channels
    /// close (also for the peer), the receive thread is joined and queued
    /// calls of the peer never run (a running one is waited for). Not from a
    /// task or the receive thread of this connection.
    void close();
    /// Ends the connection as close() does but waits for no thread: pending
    /// calls return 42, both channels close, queued calls never run. The
    /// threads end by themselves and are joined by close() or destruction.
    void shut_down() noexcept;

    rpc_caller_instance& caller() noexcept { return caller_; }
    rpc_callee_instance& callee() noexcept { return callee_; }
    shm_channel& outgoing() noexcept { return outgoing_; }
    shm_channel& incoming() noexcept { return incoming_; }

protected:
    /// Sends a large result (code 0, at least min_file_result_size bytes)
    /// some other way than as slot packets, replying through queue_reply;
    /// false leaves the block to the packets. The service's entry hands such
    /// results over as memory files; this end has no way to.
    virtual bool hand_result_over(uint64_t /*seq_id*/, std::vector<std::byte>& /*block*/, uint32_t /*reply_cell*/)
    {
        return false;
    }
    /// The peer has read the result file under `token` (see hand_result_over).
    virtual void result_file_taken(uint64_t /*token*/) {}
    /// Queues a reply for the peer (never waits for it).
    void queue_reply(outgoing_reply reply, uint32_t reply_cell) { replies_waiting_.send(std::move(reply), reply_cell); }
    /// What the destructor does: lets go of the connection object, then
    /// close(). A derived end calls it first, so that no running call uses
    /// its members once they are gone.
    void tear_down();

private:
    /// The callee's sending side: bounded slot waits, then the connection closes.
    class reply_channel final : public channel_interface {
    public:
        explicit reply_channel(connection_endpoint& owner) noexcept : owner_(owner) {}
        std::span<std::byte> acquire_send_buffer() override;
        bool send_packet(std::span<std::byte> slot) override { return owner_.send_packet(slot); }
        std::string_view peer_id() const override { return owner_.peer_id(); }
        void send_reply(uint64_t seq_id, int32_t code, std::vector<std::byte> block, uint32_t reply_cell) override;
        void release_handed_file(uint64_t token) override { owner_.result_file_taken(token); }

    private:
        connection_endpoint& owner_;
    };

    /// Closes the caller and both channels without waiting for any thread.
    void close_channels() noexcept;

    const std::string peer_id_;
    std::shared_ptr<executor_thread_pool_interface> executor_;
    shm_channel outgoing_;
    shm_channel incoming_;
    const resource_limits limits_;
    reply_channel replies_{*this};
    rpc_caller_instance caller_;
    rpc_callee_instance callee_;
    std::optional<std::chrono::milliseconds> send_slot_limit_;
    reply_queue replies_waiting_;
    recv_queue_thread receiver_;
    mutable std::mutex connection_mutex_;
    std::weak_ptr<rpc_connection_client> connection_;
};

} // namespace ipc_rpc::impl
