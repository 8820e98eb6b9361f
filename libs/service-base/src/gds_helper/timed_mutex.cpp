// The timed mutex: a flag guarded by a mutex, waited for on a condition variable.
#include "gds_helper/timed_mutex.h"

namespace gds_helper {

void timed_mutex::lock()
{
    std::unique_lock state(state_mutex_);
    released_.wait(state, [this] { return !held_; });
    held_ = true;
}

bool timed_mutex::try_lock()
{
    std::lock_guard state(state_mutex_);
    if (held_)
        return false;
    held_ = true;
    return true;
}

bool timed_mutex::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock state(state_mutex_);
    if (!released_.wait_until(state, deadline, [this] { return !held_; }))
        return false;
    held_ = true;
    return true;
}

void timed_mutex::unlock()
{
    // Notified under the state mutex: a waiter that takes over may destroy
    // this object as soon as it has the lock.
    std::lock_guard state(state_mutex_);
    held_ = false;
    released_.notify_one();
}

} // namespace gds_helper
