// Where the service closes the descriptors its clients handed over and it no
// longer keeps: refused ones (of a malformed or unexpected control message, a
// parameter file that is no sealed memory file) and the control sockets of
// ended or refused connections (which may still carry a client's descriptors
// in their queue).
//
// A close can wait for as long as a client chooses: a TCP socket lingering on
// unsent data waits in its last close, a unix socket's last close releases
// what waits in its queue (a lingering socket, say), a file of a FUSE mount
// asks its server on every close, a pipe's last close takes the pipe's lock,
// which a splice from an idle socket into it holds for as long as its caller
// likes. Even a question can wait: the size of a pipe (F_GETPIPE_SZ) takes
// that lock too, an option of a TCP socket (SO_LINGER) takes the socket's
// lock, which a send from a page that cannot be read holds, and fstat asks
// some file systems. So the calling thread, which serves every user, asks
// each descriptor one thing only, F_GET_SEALS, which takes no lock and
// answers for memory files alone:
//  - a memory file is closed at once: its close waits for nothing;
//  - the service's own end of a connection (origin::own_socket) is shut
//    down (no peer queues more in it), its queue is emptied without waiting
//    (MSG_DONTWAIT), what it carried is disposed of the same way, and it is
//    closed at once: its close then releases nothing (no other process reads
//    it or sets its options);
//  - anything else goes untouched to the closing lane of the user that
//    handed it over. A lane thread hands it to a closing process of its own
//    (closing_process.h), so that no thread of the service holds it last,
//    and waits for that close (stop-aware): there a unix socket is emptied
//    the same way (a listening one of its pending connections, which are
//    accepted: that no longer waits once it is shut down), since the peer
//    may keep a duplicate of it, take the message looked at or set a peek
//    offset on it again, and the kernel would then release what it
//    carried; a socket of another family gets a zero linger (SO_LINGER
//    {1, 0}: its close resets the connection instead of waiting for the
//    peer); the rest is closed. Only where the system gives no closing
//    process does the lane thread do all that itself, waiting if it must.
//    Dropping the lane's own copy still asks a file's file system (a FUSE
//    file is asked on every close), so such a file can hold its lane's
//    thread as before. A lane is served by one thread at a
//    time, one descriptor a turn, the lanes with work taking turns; lane
//    threads are started while lanes wait for one, at most `threads` at
//    once, and end when no lane waits. A lane that waits holds up its own
//    user's closes only (and, while `threads` other lanes wait too, a
//    thread), never another's. What one call leaves undone goes to the lane
//    too, which disposes of it the same way: what its `quick_budget` steps
//    did not get to, and the service's own socket whose next message has no
//    room. A lane is forgotten once it is empty, so only users with
//    descriptors waiting are kept.
//
// A unix socket's queue can carry far more descriptors than the service's
// table holds, nested in further sockets: taken all at once they would fill
// it (every user's accept fails, and the kernel releases what it can no
// longer install on the receiving thread, where a lingering socket's close
// waits). So one disposal holds at most its user's lane bound at once (and
// never more than a whole message and 16), counting what it has yet to look
// at, what may wait and what is left for later; what a socket still carries
// meanwhile stays in its queue, outside the table. On the calling thread a
// disposal has only the room its user's lane has left (and all lanes
// together), and a message of its own socket is taken only when a look at
// it (MSG_PEEK) shows that it fits; else the socket is left to the lane.
// The copies of its descriptors a look brings are what the message brings
// (it is then taken with no room for descriptors: as no one else reads the
// socket or sets its peek offset, it is the message looked at, and the
// kernel lets go of no last reference), disposed of as any others: a
// file's every close asks its file system, so even a copy's close may
// wait. A lane empties a peer's socket the same way: a peer that races it
// there makes the kernel release a descriptor on that lane's thread, which
// holds up its own user's closes only. The
// lane takes a message that does not fit with what room there is, and the
// kernel releases the rest on the lane's thread, which may wait. A user
// whose lane is full gets no message taken on the calling thread at all.
//
// No client may send descriptors before it is admitted (the listening
// socket refuses them, see allow_descriptors), so a refused connection brings
// none, and one that is ended can bring no more.
//
// Each lane is bounded (bounds_for_limit: a small share of the service's
// descriptor limit per user), and so are all lanes together. A descriptor is
// always taken (nothing else may close it), but one that finds its user's
// lane full is answered over_bound: its connection is ended, and the user's
// new connections are refused (admits()) until its lane is below the bound
// again. A full lane then grows by at most one descriptor per call (the one
// handed over, as it is), so what still comes once a lane is full is bounded
// by its callers: the connections the user has open, each of which takes no
// further message with descriptors (uds_channel) and ends; the service
// counts a user's waiting descriptors against its connections, so those
// ended connections cannot be opened again while their sockets wait.
//
// All lanes together bound only the users who hold descriptors in them: a
// user who holds some finds no more room (over_bound, refused) once all
// lanes together are at their bound, while a user who holds none, and root,
// find their own lane's room whatever others hold. So a stuck lane costs its
// own user alone: a few users (one person can be many uids, as a user
// namespace maps its subordinate ids to uids of their own) who fill every
// lane refuse each other, never a new user. Logged once per time the lanes
// run full.
//
// Stopping never waits for a close: lanes are asked to stop and given
// stop_grace to empty (a lane thread waiting for its closing process stops
// waiting); a lane still in a close then is left to end on its own (its
// thread holds only the lane's shared state), and what still waits in it is
// handed to a closing process without a close here (one may ask a file
// system that never answers): the process's end closes this copy, and the
// closing process closes its own once the service process is gone, so that
// the process's end closes none of it last (what finds no room there within
// stop_grace is left to that end as it is).
//
// Owned by the service and shared with its control sockets; thread-safe.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace ipc_rpc::impl_linux {

class descriptor_closer {
public:
    struct bound_set {
        std::size_t per_uid = 32;
        /// All users' lanes together.
        std::size_t total = 6 * 32;
        /// Lane threads at once, the ones waiting in a close included.
        std::size_t threads = 8;
    };
    enum class outcome { taken, over_bound };
    /// Descriptors and messages one call disposes of before it leaves the
    /// rest to the user's lane.
    static constexpr std::size_t quick_budget = 4096;
    static constexpr std::chrono::milliseconds stop_grace{200};

    /// A user's lane holds at most 1/32 of `descriptor_limit` (at least 16);
    /// all lanes together six times that refuse the users who hold some.
    static bound_set bounds_for_limit(rlim_t descriptor_limit) noexcept;

    explicit descriptor_closer(bound_set bounds);
    descriptor_closer() : descriptor_closer(bound_set{}) {}
    /// Asks the lanes to stop and waits at most stop_grace for them.
    ~descriptor_closer();
    descriptor_closer(const descriptor_closer&) = delete;
    descriptor_closer& operator=(const descriptor_closer&) = delete;

    /// Where a descriptor comes from: the service's own end of a connection
    /// (no other process reads it or sets its options), or a peer, which
    /// may keep a duplicate of what it handed over.
    enum class origin { own_socket, from_peer };

    /// Disposes of `descriptor` handed over by `uid`, or the socket of a
    /// connection of `uid` (see above); over_bound when it went to the
    /// user's lane and that was full (it is taken all the same).
    outcome close_later(unique_fd descriptor, uid_t uid, origin from = origin::from_peer);
    /// False while the user's lane is full, or, for a user other than root
    /// with descriptors waiting, while all lanes together are.
    bool admits(uid_t uid) const;
    /// Descriptors waiting in lanes (the ones being closed included).
    std::size_t waiting() const;
    /// Of one user.
    std::size_t waiting(uid_t uid) const;
    /// Users with descriptors waiting, as kept.
    std::size_t users_kept() const;
    /// Lane threads that have not ended.
    std::size_t lane_threads() const;

    struct lanes; // shared with the lane threads

private:
    const std::shared_ptr<lanes> lanes_;
};

} // namespace ipc_rpc::impl_linux
