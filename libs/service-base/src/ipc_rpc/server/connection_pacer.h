// How fast the connections of one user are set up. Setting a connection up
// and ending it costs the service work beyond the connection's own: it maps
// the connection's two rings, and unmapping them at its end interrupts every
// processor that runs a thread of the service (a TLB shootdown), so every
// other user's calls pay for one user's connection churn. Each user may set
// up a burst of connections at once (a legitimate application opens a
// handful), then one each `interval`; a connection beyond that waits, with
// no ring and no thread made for it, until its user's next turn. One user's
// turns never depend on another's.
//
// A generic cell rate algorithm: per user the time its next turn would be
// due were the burst used up; a user whose due time has passed has its whole
// burst again and is forgotten, so only users with recent connections are
// kept. Used on the acceptor thread only; not thread-safe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <unordered_map>

namespace ipc_rpc::server {

class connection_pacer {
public:
    using clock = std::chrono::steady_clock;

    /// `burst` set-ups at once (at least one), then one each `interval`.
    connection_pacer(std::size_t burst, clock::duration interval) noexcept;

    /// When `uid` may set up its next connection: `now` or earlier when it
    /// may at once.
    clock::time_point next_turn(uid_t uid, clock::time_point now) const;
    /// Takes a turn of `uid`; false (and nothing taken) when it has none free at `now`.
    bool take(uid_t uid, clock::time_point now);
    /// Users with a turn taken recently, as kept.
    std::size_t users_kept() const noexcept { return due_.size(); }

private:
    const clock::duration interval_;
    const clock::duration tolerance_; // (burst - 1) intervals
    std::unordered_map<uid_t, clock::time_point> due_;
};

} // namespace ipc_rpc::server
