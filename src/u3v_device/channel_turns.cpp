// Turns in the order asked for within their kind; starting turns first, but
// never twice in a row while a continuing or returning one waits; a new
// user's starting turn ahead of all, but never twice in a row.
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
    last_user_ = service_user;
    passed_continuing_ = false;
    last_out_of_order_ = false;
    return true;
}

bool channel_turns::try_lock_until(std::chrono::steady_clock::time_point deadline)
{
    return try_lock_until(deadline, kind::starting);
}

bool channel_turns::try_lock_until(std::chrono::steady_clock::time_point deadline, kind asked, user who)
{
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    std::condition_variable wake;
    queue_.push_back({ticket, asked, who, &wake});
    // A caller that joins can change whose turn is next (its own, or, as a
    // turn of a user under way, a new user's no longer first): whoever finds
    // the channel free and it not its turn wakes the one whose turn it is.
    bool out_of_order = false;
    const auto my_turn = [&] {
        if (held_)
            return false;
        const choice next = next_in_line();
        if (next.next->ticket != ticket) {
            next.next->wake->notify_one();
            return false;
        }
        out_of_order = next.out_of_order;
        return true;
    };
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
    last_user_ = who;
    last_out_of_order_ = out_of_order;
    if (!out_of_order)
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
        next_in_line().next->wake->notify_one();
}

std::size_t channel_turns::waiting() const
{
    std::lock_guard guard(mutex_);
    return queue_.size();
}

channel_turns::choice channel_turns::next_in_line() const
{
    const waiter& in_order = next_in_order();
    if (last_out_of_order_)
        return {&in_order, false};
    const waiter* const new_user = first_new_user_start();
    if (new_user == nullptr || new_user == &in_order)
        return {&in_order, false};
    return {new_user, true};
}

const channel_turns::waiter& channel_turns::next_in_order() const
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

const channel_turns::waiter* channel_turns::first_new_user_start() const
{
    for (auto candidate = queue_.begin(); candidate != queue_.end(); ++candidate) {
        if (candidate->asked != kind::starting || candidate->who == last_user_)
            continue;
        // Not new: one of its user's accesses is under way. (An earlier
        // starting turn of the same user was looked at first.)
        const bool under_way = std::any_of(queue_.begin(), queue_.end(), [&](const waiter& other) {
            return other.who == candidate->who && other.asked != kind::starting;
        });
        if (!under_way)
            return &*candidate;
    }
    return nullptr;
}

} // namespace u3vdrv::impl
