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

#include "ipc_rpc/linux/shared_memory_impl.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

namespace ipc_rpc::impl {

struct shm_pop_result {
    enum kind_type : uint32_t { closed = 0, packet = 1, notifications = 2 };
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
    /// Gives a popped slot back; nothing for an empty or foreign span or a
    /// closed channel.
    void release_slot(std::span<std::byte> slot);
    /// Sets bit n and wakes the reader when it was newly set; bits above 511
    /// are ignored (still true). False when closed.
    bool signal_notification(uint64_t n);
    /// Final for both processes; takes no mutex.
    void close() noexcept;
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
