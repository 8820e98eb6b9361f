// The turns of a camera's control channel: one transfer at a time, given in
// the order the transfers asked for it. An access larger than one transfer
// takes a turn per transfer and queues again behind whoever asked meanwhile,
// so every access under way moves on one transfer per round: a client's
// register read waits behind at most one transfer of each other access, never
// behind the whole of another client's large read or write.
//
// A turn can be given up at a deadline. Meets the TimedLockable requirements
// for steady-clock deadlines (std::unique_lock, std::lock_guard). Built of a
// plain mutex and a condition variable, which ThreadSanitizer sees through
// (see gds_helper::timed_mutex).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace u3vdrv::impl {

class channel_turns {
public:
    channel_turns() = default;
    channel_turns(const channel_turns&) = delete;
    channel_turns& operator=(const channel_turns&) = delete;

    void lock();
    bool try_lock();
    /// False when the deadline passes before this caller's turn comes.
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock();

    /// Callers waiting for their turn (for tests).
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_ended_;
    std::deque<std::uint64_t> queue_; // tickets in the order they asked
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

} // namespace u3vdrv::impl
