// First come, first served turns with a deadline.
#include "u3v_device/channel_turns.h"

#include <algorithm>

namespace u3vdrv::impl {

void channel_turns::lock()
{
    (void)try_lock_until(std::chrono::steady_clock::time_point::max());
}

bool channel_turns::try_lock()
{
    std::lock_guard guard(mutex_);
    if (held_ || !queue_.empty())
        return false;
    held_ = true;
    return true;
}

bool channel_turns::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const auto my_turn = [&] { return !held_ && queue_.front() == ticket; };
    const bool got = deadline == std::chrono::steady_clock::time_point::max()
                         ? (turn_ended_.wait(guard, my_turn), true)
                         : turn_ended_.wait_until(guard, deadline, my_turn);
    if (!got) {
        // Whoever queued behind this ticket may be first now.
        queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
        turn_ended_.notify_all();
        return false;
    }
    queue_.pop_front();
    held_ = true;
    return true;
}

void channel_turns::unlock()
{
    // Notified under the mutex: a caller whose turn comes may destroy the
    // channel as soon as its access is done.
    std::lock_guard guard(mutex_);
    held_ = false;
    turn_ended_.notify_all();
}

std::size_t channel_turns::waiting() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

} // namespace u3vdrv::impl
