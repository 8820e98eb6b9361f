// A shared/exclusive lock that serves its callers in the order they asked:
// shared callers that follow one another get in together, and an exclusive
// caller waits only for those that asked before it, never for shared callers
// that come after (std::shared_mutex of glibc lets a steady stream of readers
// keep a writer out for as long as the stream lasts). Nobody starves: each
// caller waits at most for the holders and the callers queued ahead of it.
//
// Meets the Lockable and SharedLockable requirements, so std::unique_lock,
// std::lock_guard and std::shared_lock work with it. Not reentrant either
// way: a holder that asks again waits for itself. Built of a plain mutex and
// a condition variable, which ThreadSanitizer sees through (see timed_mutex).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace gds_helper {

class fair_shared_mutex {
public:
    fair_shared_mutex() = default;
    fair_shared_mutex(const fair_shared_mutex&) = delete;
    fair_shared_mutex& operator=(const fair_shared_mutex&) = delete;

    void lock();
    /// False when the lock is held or anybody waits for it.
    bool try_lock();
    void unlock();

    void lock_shared();
    /// False when an exclusive holder has it or anybody waits for it.
    bool try_lock_shared();
    void unlock_shared();

    /// Callers waiting for the lock (for tests).
    std::size_t waiting() const;

private:
    struct waiter {
        std::uint64_t ticket;
        bool exclusive;
    };
    bool no_exclusive_ahead_of(std::uint64_t ticket) const;
    void leave_queue(std::uint64_t ticket);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::deque<waiter> queue_; // in the order they asked
    std::uint64_t next_ticket_ = 0;
    std::size_t shared_holders_ = 0;
    bool exclusive_holder_ = false;
};

} // namespace gds_helper
