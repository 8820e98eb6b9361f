// Descriptors whose close blocks, for the programs that attack the service:
// loopback TCP connections whose client socket lingers (SO_LINGER 30 s) on
// data its peer, kept here, never reads. Handed over and dropped here, the
// receiver's close is the last and waits until the peer reads or goes.
#pragma once

#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <vector>

namespace ipc_rpc_test {

class lingering_sockets {
public:
    /// Makes `count` more; false when the loopback refuses.
    bool make(int count);
    /// The next `count` sockets not yet taken (this owner still holds them).
    std::vector<int> take(std::size_t count);
    /// Closes this process's copies of the sockets taken so far, at once, so
    /// that the receiver's close is the last and blocks. On a thread of their
    /// own: should the receiver close first, this close blocks.
    void drop_handed();
    /// The same on this thread, for sockets that sit in a queue no one has
    /// read yet: that copy outlives these, so none of these closes waits.
    void drop_queued();
    /// Lets the peers go (oldest first) until at most `count` are kept: the
    /// closes waiting on them end.
    void release_peers(std::size_t keep);

private:
    std::vector<ipc_rpc::impl_linux::unique_fd> clients_;
    std::vector<ipc_rpc::impl_linux::unique_fd> peers_; // never read while kept
    std::size_t next_ = 0;
};

} // namespace ipc_rpc_test
