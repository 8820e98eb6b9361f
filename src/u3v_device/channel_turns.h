// The turns of a camera's control channel: one transfer at a time. An access
// larger than one transfer takes a turn per transfer, so every access under
// way moves on one transfer at a time and none holds the channel for its
// whole length.
//
// Three kinds of turn: one that starts an access (its first transfer), one
// that continues an access under way, and one that returns: a transfer that
// had its turn and gave it up for the device's gate asks again, ahead of
// the continuing ones (and counted as one of them). Within a kind turns go
// in the order they were asked for; a starting turn goes first, but never
// twice in a row while a continuing (or returning) turn waits. So a short access (a register read) waits for the
// transfer under way and at most one transfer of the accesses under way, not
// one transfer of each of them, and a stream of short accesses still leaves
// long ones every other turn.
//
// A turn can be given up at a deadline. Meets the TimedLockable requirements
// for steady-clock deadlines (std::unique_lock, std::lock_guard; those take
// starting turns). Built of a plain mutex and a condition variable per
// waiting caller, which ThreadSanitizer sees through (see
// gds_helper::timed_mutex): the end of a turn wakes the next caller only,
// not every caller waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace u3vdrv::impl {

class channel_turns {
public:
    enum class kind { starting, continuing, returning };

    channel_turns() = default;
    channel_turns(const channel_turns&) = delete;
    channel_turns& operator=(const channel_turns&) = delete;

    void lock();
    bool try_lock();
    /// False when the deadline passes before this caller's turn comes.
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    bool try_lock_until(std::chrono::steady_clock::time_point deadline, kind asked);
    void unlock();

    /// Callers waiting for their turn (for tests).
    std::size_t waiting() const;

private:
    struct waiter {
        std::uint64_t ticket;
        kind asked;
        std::condition_variable* wake; // the caller's own, on its stack
    };
    /// The caller whose turn is next; only with callers waiting.
    const waiter& next_in_line() const;
    /// Wakes the caller whose turn is next, if any; under mutex_.
    void wake_next();

    mutable std::mutex mutex_;
    std::deque<waiter> queue_; // in the order they asked
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
    // Whether the turn held is a starting one given while a continuing (or
    // returning) one waited.
    bool passed_continuing_ = false;
};

} // namespace u3vdrv::impl
