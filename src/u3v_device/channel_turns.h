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
// twice in a row while a continuing (or returning) turn waits. So a short
// access (a register read) waits for the transfer under way and at most one
// transfer of the accesses under way, not one transfer of each of them, and
// a stream of short accesses still leaves long ones every other turn.
//
// Turns are fair between users, not between calls: every turn names its
// user (a client's uid, or the service's own threads together). A starting
// turn of a user new to the channel (none of that user's waiting turns
// continues an access, and the turn just given was another user's) goes
// ahead of every other waiting turn, also of a continuing one right after a
// starting one: so a user reading a register waits for the transfer under
// way only, however other users' accesses restart in a loop. The bound: a
// turn out of order never follows another one, and the other turns keep
// the order above among themselves, so under any flood of new users every
// waiting turn waits at most twice as many turns, plus one, as it would if
// nobody were new (an access under way is never starved).
//
// A turn can be given up at a deadline. Meets the TimedLockable requirements
// for steady-clock deadlines (std::unique_lock, std::lock_guard; those take
// starting turns of the service's own user). Built of a plain mutex and a
// condition variable per waiting caller, which ThreadSanitizer sees through
// (see gds_helper::timed_mutex): the end of a turn wakes the next caller
// only, not every caller waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

namespace u3vdrv::impl {

class channel_turns {
public:
    enum class kind { starting, continuing, returning };
    /// Whose turn: a client's uid, or service_user.
    using user = std::uint64_t;
    /// The service's own threads (automatics, start-up, tests), one user together.
    static constexpr user service_user = std::numeric_limits<user>::max();

    channel_turns() = default;
    channel_turns(const channel_turns&) = delete;
    channel_turns& operator=(const channel_turns&) = delete;

    void lock();
    bool try_lock();
    /// False when the deadline passes before this caller's turn comes.
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    bool try_lock_until(std::chrono::steady_clock::time_point deadline, kind asked, user who = service_user);
    void unlock();

    /// Callers waiting for their turn (for tests).
    std::size_t waiting() const;

private:
    struct waiter {
        std::uint64_t ticket;
        kind asked;
        user who;
        std::condition_variable* wake; // the caller's own, on its stack
    };
    struct choice {
        const waiter* next;
        bool out_of_order; // a new user's starting turn ahead of the order
    };
    /// The caller whose turn is next; only with callers waiting.
    choice next_in_line() const;
    /// The turn next by kind and order, new users aside.
    const waiter& next_in_order() const;
    /// The first starting turn of a user new to the channel, or null.
    const waiter* first_new_user_start() const;
    /// Wakes the caller whose turn is next, if any; under mutex_.
    void wake_next();

    mutable std::mutex mutex_;
    std::deque<waiter> queue_; // in the order they asked
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
    // The user of the turn held or given last.
    std::optional<user> last_user_;
    // Whether the last turn given in order was a starting one given while a
    // continuing (or returning) one waited. Turns out of order leave it.
    bool passed_continuing_ = false;
    // Whether the last turn given was a new user's out of order.
    bool last_out_of_order_ = false;
};

} // namespace u3vdrv::impl
