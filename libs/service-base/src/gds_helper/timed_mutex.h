// A mutex whose lock can give up at a deadline, made of a plain mutex, a flag
// and a condition variable. std::timed_mutex waits through
// pthread_mutex_clocklock, which ThreadSanitizer does not intercept (gcc 12),
// so it reports every later unlock as one of an unlocked mutex and cannot
// check what the lock protects; every call this one makes is seen.
// Meets the TimedLockable requirements for steady-clock deadlines, so
// std::unique_lock and std::lock_guard work with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gds_helper {

class timed_mutex {
public:
    timed_mutex() = default;
    timed_mutex(const timed_mutex&) = delete;
    timed_mutex& operator=(const timed_mutex&) = delete;

    void lock();
    bool try_lock();
    // False when the deadline passes before the mutex is free.
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    bool try_lock_for(std::chrono::steady_clock::duration timeout)
    {
        return try_lock_until(std::chrono::steady_clock::now() + timeout);
    }
    void unlock();

private:
    std::mutex state_mutex_;
    std::condition_variable released_;
    bool held_ = false;
};

} // namespace gds_helper
