// Where the service keeps the parameter files one client hands over on its
// control socket until the call that names them runs. A client writes a large
// parameter block into a sealed memory file, sends the descriptor under a
// token of its own and then the call_file packet naming that token; the two
// travel different ways, so the call's executor may have to wait a moment
// for the descriptor (never the receive thread).
//
// The area is small and bounded: at most max_parameter_files_in_flight
// descriptors, each charged against the peer's account (at least 1 MiB, as a
// handed result file is) while it waits. A descriptor above either bound, one
// whose token is already parked, or one that arrives for a call that has
// already been answered is closed at once; each such bound is logged once per
// peer. Whatever is still parked when the connection ends is closed then.
//
// A well-behaved client sends its tokens in increasing order (one after the
// other on its socket), so a call naming a token no higher than the last one
// that arrived, which is not parked, will never find its file: it is refused
// at once (a token named twice, or never sent) instead of holding an executor.
//
// Owned by the service's connection entry; put() from the control socket's
// thread, take() from executor threads, abandon() from the receive thread.
#pragma once

#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/peer_limit_warnings.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace ipc_rpc::impl {

class parameter_file_parking {
public:
    /// How long a call waits for its file to arrive after its packet. The
    /// client sent the file first, so it is only the control socket's
    /// thread that may be late; a client that names files it never sends
    /// holds an executor this long per call (at most its share of them).
    static constexpr std::chrono::milliseconds arrival_wait{150};

    parameter_file_parking(std::size_t capacity, peer_account account, peer_limit_warnings& warnings,
                           std::string peer_label);
    /// close().
    ~parameter_file_parking();
    parameter_file_parking(const parameter_file_parking&) = delete;
    parameter_file_parking& operator=(const parameter_file_parking&) = delete;

    /// A descriptor the client handed over under `token`: parked, or closed
    /// at once when it cannot be (see above).
    void put(uint64_t token, impl_linux::unique_fd descriptor);
    /// The descriptor parked under `token`, waiting at most `limit` for it.
    /// ENOENT when it will not come (never sent, taken before, closed on
    /// arrival, or not there in time), ECONNABORTED once the area is closed.
    std::expected<impl_linux::unique_fd, std::error_code> take(uint64_t token,
                                                                std::chrono::milliseconds limit = arrival_wait);
    /// The call naming `token` was answered without its file: a parked one
    /// is closed now, a later one on arrival.
    void abandon(uint64_t token);
    /// The connection ends: every parked descriptor is closed, waiters return.
    void close();

    std::size_t parked() const;

private:
    struct parked_file {
        impl_linux::unique_fd descriptor;
        held_bytes charge;
    };

    /// Under the mutex: whether a file under `token` can still come.
    bool may_arrive(uint64_t token) const noexcept;

    const std::size_t capacity_;
    const peer_account account_;
    peer_limit_warnings& warnings_;
    const std::string peer_label_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<uint64_t, parked_file> parked_;
    std::deque<uint64_t> abandoned_; // tokens above the last arrival whose calls are answered
    uint64_t last_arrival_ = 0;      // the highest token that has arrived
    bool closed_ = false;
};

} // namespace ipc_rpc::impl
