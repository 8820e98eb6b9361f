// The outgoing half of one connection endpoint: numbers calls, writes their
// packets into the connection's outgoing channel and lets the calling thread
// sleep until the receive thread has matched the reply packets to its
// transaction. Any number of threads may call at once; the receive thread
// hands replies in through receive_packet. Closing it (when the connection
// ends) ends every waiting call with code 42, and every later call at once.
//
// With reply cells (wait_in_reply_cells), a calling thread waits on a cell of
// the incoming channel instead of on its transaction: the peer hands a reply
// that fits into one packet straight to that thread, which then handles the
// packet and gives its slot back itself. The receive thread is not woken for
// such a reply; it still handles every other reply, and wakes the cell's
// thread when it completes that thread's transaction.
//
// A large result may come as a ret_file: the block waits in a memory file
// the peer handed over on the control socket (take_result_files_from). The
// calling thread, not the receive thread, takes the file, checks and reads
// it (see result_file) and acknowledges it, so that the peer lets it go.
//
// A parameter block always goes as packets: the service takes no descriptor
// from a client.
#pragma once

#include "ipc_rpc/impl/block_assembler.h"
#include "ipc_rpc/impl/handed_object_box.h"
#include "ipc_rpc/impl/channel_interface.h"
#include "ipc_rpc/linux/shm_channel.h"
#include "ipc_rpc/rpc_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ipc_rpc::impl {

class rpc_caller_instance {
public:
    /// How long close_handle waits for its reply.
    static constexpr std::chrono::milliseconds default_close_reply_limit{10000};

    explicit rpc_caller_instance(channel_interface& channel,
                                 std::chrono::milliseconds close_reply_limit = default_close_reply_limit);
    rpc_caller_instance(const rpc_caller_instance&) = delete;
    rpc_caller_instance& operator=(const rpc_caller_instance&) = delete;

    /// 0 with the result block in `result`, or an RPC error code with the
    /// error block (possibly empty); 44 (reply_timeout) when a reply limit is
    /// set and no reply came within it. With rpc_flag_no_reply: 0 once the
    /// packets are sent, `result` untouched.
    int call(object_handle handle, std::string_view name, std::span<const std::byte> params,
             std::vector<std::byte>& result, rpc_flags flags);
    /// 0, the code of the peer's ret_err, or 42 (closed, or no reply in time).
    int close_handle(object_handle handle, rpc_flags flags);
    /// From now on calls that want a reply wait in a reply cell of
    /// `incoming` (while one is free). Before the first call.
    void wait_in_reply_cells(shm_channel& incoming) noexcept { cells_ = &incoming; }
    /// From now on ret_file replies are taken: their files arrive in `box`.
    /// Without it (the service's side) a ret_file is a bad packet. Before
    /// the first call; the box outlives every call.
    void take_result_files_from(handed_object_box& box) noexcept { files_ = &box; }
    /// From now on a call that wants a reply waits at most `limit` for it
    /// (without, as long as the reply takes). Before the first call.
    void limit_reply_wait(std::chrono::milliseconds limit) noexcept { reply_limit_ = limit; }
    /// How long a call waits for the file of a ret_file to arrive.
    static constexpr std::chrono::milliseconds result_file_wait{1000};

    /// A reply packet (its packet_size bytes) from the receive thread.
    void receive_packet(uint8_t type, uint64_t seq_id, std::span<const std::byte> packet);
    /// Final: waiting calls and every later call return 42.
    void close();

    /// 1, 2, 3, ... never 0.
    uint64_t next_seq_id() noexcept;
    /// Calls still waiting for reply packets.
    std::size_t pending_transactions() const;

private:
    struct transaction {
        transaction(uint64_t id, uint32_t reply_cell) : seq_id(id), cell(reply_cell) {}
        const uint64_t seq_id;
        const uint32_t cell;             // 0, or 1 + the reply cell its caller waits in
        std::atomic<bool> finished{false}; // done, readable without the mutex
        std::mutex mutex;
        std::condition_variable woken;
        // Guarded by mutex; the block moves to the caller's vector once done.
        std::vector<std::byte> block;
        std::optional<block_assembler> joining; // between a split ret_start and its last step
        bool done = false;
        int code = 0;
        uint64_t file_token = 0; // a ret_file's: the block waits in that file
        uint64_t file_total = 0;
    };
    using transaction_ptr = std::shared_ptr<transaction>;

    transaction_ptr add_transaction(uint64_t seq_id, uint32_t reply_cell);
    /// Takes the transaction out of the list, then finishes it once.
    void complete_transaction(const transaction_ptr& entry, int code);
    /// Under the transaction's lock: stores the code, marks it done, wakes the waiter.
    void finish(transaction& entry, int code);
    /// Under the transaction's lock: marks it done and wakes the waiter.
    void mark_done(transaction& entry);
    /// 0 (none free, or no cells), or 1 + a cell this call now holds.
    uint32_t claim_reply_cell() noexcept;
    void release_reply_cell(uint32_t cell) noexcept;
    /// Waits in the transaction's cell until it is done or, with a limit,
    /// until `deadline`; the code (44 when the deadline passed first).
    int wait_in_cell(const transaction_ptr& entry, std::optional<std::chrono::steady_clock::time_point> deadline);
    /// A packet handed over in the transaction's cell.
    void receive_in_cell(const transaction_ptr& entry, std::span<const std::byte> slot);
    /// Under the caller mutex.
    void remove(const transaction& entry);
    transaction_ptr find(uint64_t seq_id) const;
    /// Finds the transaction a final reply names and takes it off the list
    /// (logged and null when none waits for it).
    transaction_ptr take_transaction(uint64_t seq_id, std::string_view kind);
    /// Takes the transaction a final reply names and, unless it is done
    /// already, completes it with `complete(entry)` under its lock.
    template <class Complete>
    void complete_named(uint64_t seq_id, std::string_view kind, Complete&& complete);
    /// Waits until done or `limit` passes (no limit when null); the code, or 44.
    static int wait(transaction& entry, const std::chrono::milliseconds* limit);

    void parse_ret_start(std::span<const std::byte> packet);
    void parse_ret_step(std::span<const std::byte> packet);
    void parse_ret_err(std::span<const std::byte> packet);
    void parse_ret_file(std::span<const std::byte> packet);
    /// Takes, checks and reads the file of a ret_file into `result`, then
    /// acknowledges it; 0 or the code of the failure.
    int read_result_file(uint64_t token, uint64_t total, std::vector<std::byte>& result);

    mutable std::mutex mutex_;
    std::vector<transaction_ptr> transactions_;
    bool closed_ = false;
    std::atomic<uint64_t> sequence_{0};
    channel_interface& channel_;
    const std::chrono::milliseconds close_reply_limit_;
    std::optional<std::chrono::milliseconds> reply_limit_;
    shm_channel* cells_ = nullptr;
    handed_object_box* files_ = nullptr;
    std::atomic<uint64_t> cells_in_use_{0}; // bit n: cell n is held by a call
};

} // namespace ipc_rpc::impl
