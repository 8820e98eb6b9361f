// A mutex its holder may take again, whose lock can give up at a deadline;
// made like timed_mutex (a plain mutex, an owner and a condition variable)
// so that ThreadSanitizer sees every call (std::recursive_timed_mutex waits
// through pthread_mutex_clocklock, which it does not intercept with gcc 12).
// Meets the TimedLockable requirements for steady-clock deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace gds_helper {

class recursive_timed_mutex {
public:
    recursive_timed_mutex() = default;
    recursive_timed_mutex(const recursive_timed_mutex&) = delete;
    recursive_timed_mutex& operator=(const recursive_timed_mutex&) = delete;

    void lock();
    bool try_lock();
    // False when the deadline passes before the mutex is free (or this thread's).
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    bool try_lock_for(std::chrono::steady_clock::duration timeout)
    {
        return try_lock_until(std::chrono::steady_clock::now() + timeout);
    }
    void unlock();

private:
    bool free_for_this_thread() const { return depth_ == 0 || owner_ == std::this_thread::get_id(); }
    void take();

    std::mutex state_mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    std::size_t depth_ = 0;
};

} // namespace gds_helper
