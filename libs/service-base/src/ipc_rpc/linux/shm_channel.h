// What the users of one packet-channel direction hold: the direction and a
// mutex that makes this process's ring and bitmap updates single-threaded.
// The writing process acquires slots, publishes them and sets notification
// bits (any of its threads); the reading process pops and releases (its
// receive thread). Waits never hold the mutex, so other threads can still
// publish the slots they hold. A bad ring entry from the peer closes the
// channel: it is an error for the connection, never an access outside the
// slots.
//
// Waits sleep on the futex wake words of the control page, in slices: a
// slice ends a wait that the peer kept from being woken (it may forge the
// words), so a closed channel is noticed at the latest one slice later.
#pragma once

#include "ipc_rpc/linux/futex_wake.h"
#include "ipc_rpc/linux/shared_memory_impl.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace ipc_rpc::impl {

struct shm_pop_result {
    enum kind_type : uint32_t { closed = 0, packet = 1, notifications = 2, nothing_yet = 3 };
    kind_type kind = closed;
    std::span<std::byte> packet_slot; // the whole 4096-byte slot; kind packet only
    int32_t highest_word = -1;        // highest non-zero bitmap word, -1 when none
    std::array<uint64_t, shm_notification_words> words{};
};

class shm_channel {
public:
    static constexpr std::chrono::milliseconds default_wait_slice{250};

    explicit shm_channel(std::shared_ptr<shared_memory_impl> direction,
                         std::chrono::nanoseconds wait_slice = default_wait_slice) noexcept;
    shm_channel(const shm_channel&) = delete;
    shm_channel& operator=(const shm_channel&) = delete;

    /// The next free slot, exactly 4096 bytes; blocks until the reader
    /// releases one; empty once the channel is closed.
    std::span<std::byte> acquire_send_slot();
    /// As acquire_send_slot, but gives up with an empty span at `limit`.
    std::span<std::byte> acquire_send_slot_until(std::chrono::steady_clock::time_point limit);
    /// Publishes a slot from acquire_send_slot; false when closed.
    bool push_packet(std::span<std::byte> slot);
    /// The next published packet, else the pending notification bits, else
    /// waits; kind closed once the channel is closed.
    shm_pop_result pop();
    /// As pop, but gives up at `limit` with kind nothing_yet when nothing
    /// came (what is there already is returned even after `limit`).
    shm_pop_result pop_until(std::chrono::steady_clock::time_point limit);
    /// Gives a popped slot back; nothing for an empty or foreign span or a
    /// closed channel.
    void release_slot(std::span<std::byte> slot);
    /// Sets bit n and wakes the reader when it was newly set; bits above 511
    /// are ignored (still true). False when closed.
    bool signal_notification(uint64_t n);
    /// Final for both processes; takes no mutex.
    void close() noexcept;

    // Reply cells (see shm_control_page). The reading side arms a cell and
    // waits on it; the writing side hands a one-packet reply over in it.

    /// Writing side: hands a written slot to the thread that waits in `cell`
    /// for call `seq_id` and wakes it. False, with nothing done (the slot
    /// then goes through the ring), when the channel is closed or the cell
    /// does not exist or waits for another call.
    bool hand_to_reply_cell(uint32_t cell, uint64_t seq_id, std::span<std::byte> slot);
    /// Reading side: `cell` waits for call `seq_id` from now on.
    void arm_reply_cell(uint32_t cell, uint64_t seq_id) noexcept;
    /// Reading side: the slot handed over in `cell`, once (empty when the
    /// writer named no slot of this channel); nullopt while none was.
    std::optional<std::span<std::byte>> take_reply_cell(uint32_t cell) noexcept;
    bool reply_cell_filled(uint32_t cell) const noexcept;
    /// Reading side: `cell` takes no reply any more (its call gave up
    /// waiting); false when a reply was handed over in it first, which
    /// take_reply_cell then gives.
    bool disarm_reply_cell(uint32_t cell) noexcept;
    /// Wakes the thread waiting in `cell` (its call ended another way).
    void wake_reply_cell(uint32_t cell) noexcept;
    /// One wait in `cell` (futex_wake::wait, at most one wait slice).
    template <class Ready>
    void wait_reply_cell(uint32_t cell, Ready&& ready)
    {
        futex_wake::wait(direction_->page().reply_cells[cell % shm_reply_cells].wake, wait_slice_,
                         std::forward<Ready>(ready));
    }
    bool is_closed() const noexcept { return direction_->is_closed(); }

    const std::shared_ptr<shared_memory_impl>& direction() const noexcept { return direction_; }

private:
    std::span<std::byte> acquire_slot(const std::chrono::steady_clock::time_point* limit);
    /// The slot number of a span inside the slot area, or -1.
    int slot_number(std::span<std::byte> slot) const noexcept;

    /// True when the free ring holds a slot (no lock: a hint for the waiter).
    bool free_slot_ready() const noexcept;
    /// True when the filled ring holds a packet or a notification bit is set.
    bool data_ready() const noexcept;

    std::shared_ptr<shared_memory_impl> direction_;
    const std::chrono::nanoseconds wait_slice_;
    std::mutex mutex_;
};

} // namespace ipc_rpc::impl
