// Where the service closes the descriptors its clients handed over and it no
// longer keeps: refused ones (of a malformed or unexpected control message, a
// parameter file that is no sealed memory file) and the control sockets of
// ended connections (which may still carry a client's descriptors in their
// queue). Closing such a descriptor can block for as long as the client
// chooses: a TCP socket lingering on unsent data, a file of a FUSE mount
// whose server does not answer, each waits in close(). So no thread that
// serves others closes them (the acceptor, a receive thread, an executor):
// they are queued here, and one thread of its own ("srv-fd-closer") closes
// them in turn; a close that blocks holds that thread only.
//
// The queue is bounded, in all and per user. A descriptor is always taken
// (nothing else may close it), but one that finds its user's share or the
// whole queue full is answered over_bound: its connection is ended and the
// user's new connections are refused until its descriptors are closed
// (admits()). So a stuck close costs the service a bounded number of
// descriptors: each user's share plus what its open connections can send
// before they are ended. Logged once per time the queue runs full.
//
// Owned by the service and shared with its control sockets; thread-safe.
// Stopping waits for the close under way (the service is ending then).
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace ipc_rpc::impl_linux {

class descriptor_closer {
public:
    struct bound_set {
        std::size_t total = 1024;
        std::size_t per_uid = 256;
    };
    enum class outcome { queued, over_bound };

    explicit descriptor_closer(bound_set bounds);
    descriptor_closer() : descriptor_closer(bound_set{}) {}
    /// Closes what waits, then joins the thread.
    ~descriptor_closer();
    descriptor_closer(const descriptor_closer&) = delete;
    descriptor_closer& operator=(const descriptor_closer&) = delete;

    /// Takes `descriptor` to close it on the closer's thread; over_bound
    /// when the user's share or the queue was full (it is taken all the same).
    outcome close_later(unique_fd descriptor, uid_t uid);
    /// False while the user's descriptors fill its share.
    bool admits(uid_t uid) const;
    /// Descriptors waiting to be closed (the one being closed included).
    std::size_t waiting() const;

private:
    void closer_main(std::stop_token stop);

    const bound_set bounds_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::pair<uid_t, unique_fd>> queue_;
    std::map<uid_t, std::size_t> by_uid_; // includes the one being closed
    std::size_t total_ = 0;
    bool full_logged_ = false;
    std::jthread thread_; // last: starts once the rest is built
};

} // namespace ipc_rpc::impl_linux
