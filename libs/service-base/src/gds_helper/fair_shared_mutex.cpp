// The fair shared/exclusive lock: a queue of tickets under a plain mutex.
#include "gds_helper/fair_shared_mutex.h"

#include <algorithm>

namespace gds_helper {

void fair_shared_mutex::lock()
{
    std::unique_lock guard(mutex_);
    if (!exclusive_holder_ && shared_holders_ == 0 && queue_.empty()) {
        exclusive_holder_ = true;
        return;
    }
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back({ticket, true});
    released_.wait(guard, [&] {
        return !exclusive_holder_ && shared_holders_ == 0 && queue_.front().ticket == ticket;
    });
    queue_.pop_front();
    exclusive_holder_ = true;
}

bool fair_shared_mutex::try_lock()
{
    std::lock_guard guard(mutex_);
    if (exclusive_holder_ || shared_holders_ != 0 || !queue_.empty())
        return false;
    exclusive_holder_ = true;
    return true;
}

void fair_shared_mutex::unlock()
{
    // Notified under the mutex: a waiter that gets the lock may destroy the
    // object that holds this one as soon as it is done.
    std::lock_guard guard(mutex_);
    exclusive_holder_ = false;
    released_.notify_all();
}

void fair_shared_mutex::lock_shared()
{
    std::unique_lock guard(mutex_);
    if (!exclusive_holder_ && queue_.empty()) {
        ++shared_holders_;
        return;
    }
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back({ticket, false});
    released_.wait(guard, [&] { return !exclusive_holder_ && no_exclusive_ahead_of(ticket); });
    leave_queue(ticket);
    ++shared_holders_;
    // An exclusive caller that was behind this one only may be first now,
    // but it still waits for this holder: nobody else needs waking.
}

bool fair_shared_mutex::try_lock_shared()
{
    std::lock_guard guard(mutex_);
    if (exclusive_holder_ || !queue_.empty())
        return false;
    ++shared_holders_;
    return true;
}

void fair_shared_mutex::unlock_shared()
{
    std::lock_guard guard(mutex_);
    if (--shared_holders_ == 0)
        released_.notify_all();
}

std::size_t fair_shared_mutex::waiting() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

bool fair_shared_mutex::no_exclusive_ahead_of(std::uint64_t ticket) const
{
    for (const waiter& each : queue_) {
        if (each.ticket == ticket)
            return true;
        if (each.exclusive)
            return false;
    }
    return true;
}

void fair_shared_mutex::leave_queue(std::uint64_t ticket)
{
    queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const waiter& each) { return each.ticket == ticket; }));
}

} // namespace gds_helper
