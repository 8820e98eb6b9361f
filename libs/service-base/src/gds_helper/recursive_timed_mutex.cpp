// The recursive timed mutex: an owner and a depth guarded by a mutex, waited
// for on a condition variable.
#include "gds_helper/recursive_timed_mutex.h"

namespace gds_helper {

void recursive_timed_mutex::take()
{
    owner_ = std::this_thread::get_id();
    ++depth_;
}

void recursive_timed_mutex::lock()
{
    std::unique_lock state(state_mutex_);
    released_.wait(state, [this] { return free_for_this_thread(); });
    take();
}

bool recursive_timed_mutex::try_lock()
{
    std::lock_guard state(state_mutex_);
    if (!free_for_this_thread())
        return false;
    take();
    return true;
}

bool recursive_timed_mutex::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock state(state_mutex_);
    if (!released_.wait_until(state, deadline, [this] { return free_for_this_thread(); }))
        return false;
    take();
    return true;
}

void recursive_timed_mutex::unlock()
{
    // Notified under the state mutex: a waiter that takes over may destroy
    // this object as soon as it has the lock.
    std::lock_guard state(state_mutex_);
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
}

} // namespace gds_helper
