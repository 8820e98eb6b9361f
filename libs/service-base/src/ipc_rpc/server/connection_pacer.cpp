// Turns of each user's connection set-ups.
#include "ipc_rpc/server/connection_pacer.h"

#include <algorithm>

namespace ipc_rpc::server {

connection_pacer::connection_pacer(std::size_t burst, clock::duration interval) noexcept
    : interval_(std::max(interval, clock::duration::zero())),
      tolerance_(interval_ * static_cast<clock::rep>(std::max<std::size_t>(burst, 1) - 1))
{
}

connection_pacer::clock::time_point connection_pacer::next_turn(uid_t uid, clock::time_point now) const
{
    const auto found = due_.find(uid);
    return found == due_.end() ? now : found->second - tolerance_;
}

bool connection_pacer::take(uid_t uid, clock::time_point now)
{
    if (next_turn(uid, now) > now)
        return false;
    const auto found = due_.find(uid);
    const clock::time_point from = found == due_.end() ? now : std::max(found->second, now);
    // Users whose every turn is free again are forgotten: the map holds only
    // users that set up connections within the last burst of intervals.
    std::erase_if(due_, [&](const auto& entry) { return entry.second <= now; });
    due_[uid] = from + interval_;
    return true;
}

} // namespace ipc_rpc::server
