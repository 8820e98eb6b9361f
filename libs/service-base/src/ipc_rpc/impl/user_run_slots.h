// How many calls of one user run at once on the executor pool that serves
// every client, across all of its connections. The pool has few threads: a
// user whose calls each hold one for long (large camera reads, say) would
// otherwise take them all, and another user's call would wait for one of
// those to end. With a share below the pool's size, a thread is always left
// for the other users.
//
// A call of a user whose share is taken does not wait on a thread: its
// executor job is parked here and posted again when one of the user's calls
// ends (first parked, first resumed). A parked job holds its connection, so
// the connection's owner withdraws its jobs when the connection ends: a user
// whose share stays taken cannot make the service keep the connections it
// ended, beyond the ones it may have open.
//
// A user with no running call claims its next job as its first
// (claim_first): the pool runs that one before the queued jobs, on a thread
// of its own if it must (executor_thread_pool::post_first), so whatever
// number of users hold their shares, a user's first call never waits for
// theirs. One claim per user at a time, until its job asks for a slot
// (take_or_park), which every posted job does when it runs, also after its
// connection ended: pools run every task posted to them.
//
// Shared by the server and every connection; thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace ipc_rpc::impl {

class user_run_slots {
public:
    explicit user_run_slots(std::size_t per_uid) noexcept : per_uid_(per_uid == 0 ? 1 : per_uid) {}

    /// Takes a slot of `uid` (true), or keeps `resume` to be called, holding
    /// the slot then, once one is free (false). `owner` names who parked it.
    bool take_or_park(uid_t uid, const void* owner, std::function<void()> resume);
    /// True, once until the user's next take_or_park, when `uid` has no
    /// call running: its next job is its first.
    bool claim_first(uid_t uid);
    /// Gives a slot of `uid` back; a parked job of that user gets it.
    void give_back(uid_t uid);
    /// Drops the jobs `owner` parked for `uid` (never called, and let go of
    /// outside the lock); returns how many.
    std::size_t withdraw(uid_t uid, const void* owner);

    std::size_t running(uid_t uid) const;
    std::size_t parked(uid_t uid) const;

private:
    struct parked_job {
        const void* owner = nullptr;
        std::function<void()> resume;
    };
    struct user {
        std::size_t running = 0;
        std::deque<parked_job> parked;
        bool first_claimed = false;
    };

    const std::size_t per_uid_;
    mutable std::mutex mutex_;
    std::map<uid_t, user> users_;
};

} // namespace ipc_rpc::impl
