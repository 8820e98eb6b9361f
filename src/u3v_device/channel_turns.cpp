// Turns in the order asked for within their kind; starting turns first, but
// never twice in a row while a continuing or returning one waits.
#include "u3v_device/channel_turns.h"

#include <algorithm>

namespace u3vdrv::impl {

void channel_turns::lock()
{
    (void)try_lock_until(std::chrono::steady_clock::time_point::max(), kind::starting);
}

bool channel_turns::try_lock()
{
    std::lock_guard guard(mutex_);
    if (held_ || !queue_.empty())
        return false;
    held_ = true;
    passed_continuing_ = false;
    return true;
}

bool channel_turns::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    return try_lock_until(deadline, kind::starting);
}

bool channel_turns::try_lock_until(std::chrono::steady_clock::time_point deadline, kind asked)
{
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    std::condition_variable wake;
    queue_.push_back({ticket, asked, &wake});
    // A caller that joins is next only when it checks itself: the one woken
    // before it then finds it is not its turn and waits again.
    const auto my_turn = [&] { return !held_ && next_in_line().ticket == ticket; };
    const bool got = deadline == std::chrono::steady_clock::time_point::max()
                         ? (wake.wait(guard, my_turn), true)
                         : wake.wait_until(guard, deadline, my_turn);
    queue_.erase(std::find_if(queue_.begin(), queue_.end(), [&](const waiter& each) { return each.ticket == ticket; }));
    if (!got) {
        // Whoever queued behind this ticket may be next now.
        if (!held_)
            wake_next();
        return false;
    }
    held_ = true;
    passed_continuing_ = asked == kind::starting &&
                         std::any_of(queue_.begin(), queue_.end(), [](const waiter& each) {
                             return each.asked != kind::starting;
                         });
    return true;
}

void channel_turns::unlock()
{
    // Notified under the mutex: a caller whose turn comes may destroy the
    // channel as soon as its access is done.
    std::lock_guard guard(mutex_);
    held_ = false;
    wake_next();
}

void channel_turns::wake_next()
{
    if (!queue_.empty())
        next_in_line().wake->notify_one();
}

std::size_t channel_turns::waiting() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

const channel_turns::waiter& channel_turns::next_in_line() const
{
    const auto first_of = [&](kind wanted) {
        return std::find_if(queue_.begin(), queue_.end(), [&](const waiter& each) { return each.asked == wanted; });
    };
    const auto starting = first_of(kind::starting);
    auto continuing = first_of(kind::returning);
    if (continuing == queue_.end())
        continuing = first_of(kind::continuing);
    if (starting == queue_.end())
        return *continuing;
    if (continuing == queue_.end())
        return *starting;
    // Both kinds wait: a continuing turn once a starting one went ahead of it.
    return passed_continuing_ ? *continuing : *starting;
}

} // namespace u3vdrv::impl
