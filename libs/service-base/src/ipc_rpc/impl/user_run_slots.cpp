// Each user's share of the executor pool.
#include "ipc_rpc/impl/user_run_slots.h"

#include <utility>
#include <vector>

namespace ipc_rpc::impl {

bool user_run_slots::take_or_park(uid_t uid, const void* owner, std::function<void()> resume)
{
    std::lock_guard lock(mutex_);
    user& of_uid = users_[uid];
    // Asking for a slot ends the claim whether the job runs or parks, so claim_first can succeed
    // again once nothing of this user runs.
    of_uid.first_claimed = false;
    if (of_uid.running < per_uid_) {
        ++of_uid.running;
        return true;
    }
    // Jobs park only at a full share: with per_uid_ 2, the third call waits here while running
    // stays 2.
    of_uid.parked.push_back({owner, std::move(resume)});
    return false;
}

bool user_run_slots::claim_first(uid_t uid)
{
    std::lock_guard lock(mutex_);
    const auto found = users_.find(uid);
    if (found != users_.end() && (found->second.running != 0 || found->second.first_claimed))
        return false;
    // This may create an entry with running still 0; the flag alone then makes a second claim
    // fail.
    users_[uid].first_claimed = true;
    return true;
}

// Leaves running alone: slots already held still come back through give_back.
std::size_t user_run_slots::withdraw(uid_t uid, const void* owner)
{
    std::vector<parked_job> dropped; // what they hold goes after the lock
    std::lock_guard lock(mutex_);
    const auto found = users_.find(uid);
    if (found == users_.end())
        return 0;
    std::deque<parked_job>& parked = found->second.parked;
    for (auto it = parked.begin(); it != parked.end();) {
        if (it->owner != owner) {
            ++it;
            continue;
        }
        dropped.push_back(std::move(*it));
        it = parked.erase(it);
    }
    return dropped.size();
}

void user_run_slots::give_back(uid_t uid)
{
    // Filled under the lock but called after it, since a resume that re-enters this class would
    // deadlock on the non-recursive mutex.
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        const auto found = users_.find(uid);
        if (found == users_.end())
            return;
        user& of_uid = found->second;
        if (!of_uid.parked.empty()) {
            // The slot goes to the parked job as it is.
            next = std::move(of_uid.parked.front().resume);
            // running is not lowered: at 2 running and 1 parked it stays 2, so no newcomer
            // overtakes the parked job.
            of_uid.parked.pop_front();
        } else if (--of_uid.running == 0 && !of_uid.first_claimed) {
            // Idle users leave the map, but an open claim keeps its entry, or it could be granted
            // twice.
            users_.erase(found);
        }
    }
    if (next)
        next();
}

std::size_t user_run_slots::running(uid_t uid) const
{
    std::lock_guard lock(mutex_);
    const auto found = users_.find(uid);
    return found == users_.end() ? 0 : found->second.running;
}

std::size_t user_run_slots::parked(uid_t uid) const
{
    std::lock_guard lock(mutex_);
    const auto found = users_.find(uid);
    return found == users_.end() ? 0 : found->second.parked.size();
}

} // namespace ipc_rpc::impl
