// Where the service keeps the parameter files one client hands over on its
// control socket until the call that names them runs. A client writes a large
// parameter block into a sealed memory file, sends the descriptor under a
// token of its own and then the call_file packet naming that token; the two
// travel different ways, so a call may find that its file has not arrived
// yet. Such a call waits here, as a delivery to make once the file arrives,
// never on a thread: no executor waits for a client.
//
// The area is small and bounded: at most max_parameter_files_in_flight
// descriptors, each charged against the peer's account (at least 1 MiB, as a
// handed result file is) while it waits, and as many waiting calls. A
// descriptor above either bound, one whose token is already parked, or one
// that arrives for a call that has already been answered is closed at once;
// each such bound is logged once per peer. Whatever is still parked when the
// connection ends is closed then, and the calls still waiting are dropped
// with it.
//
// A well-behaved client sends its tokens in increasing order (one after the
// other on its socket), so a call naming a token no higher than the last one
// that arrived, which is not parked, will never find its file: it is refused
// at once (a token named twice, or never sent), and a call already waiting
// for it learns so as soon as a later token arrives.
//
// Only sealed memory files are parked: the service checks each descriptor
// when it arrives and hands anything else to its closer (see
// descriptor_closer), so the descriptors closed here never block.
//
// Owned by the service's connection entry; put() from the control socket's
// thread, which also makes the deliveries of arriving files; take_or_wait()
// and abandon() from the receive thread.
#pragma once

#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/peer_limit_warnings.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

namespace ipc_rpc::impl {

class parameter_file_parking {
public:
    using taken_file = std::expected<impl_linux::unique_fd, std::error_code>;
    /// What a waiting call does with its file, or with why it will not come.
    using delivery = std::function<void(taken_file)>;

    parameter_file_parking(std::size_t capacity, peer_account account, peer_limit_warnings& warnings,
                           std::string peer_label);
    /// close().
    ~parameter_file_parking();
    parameter_file_parking(const parameter_file_parking&) = delete;
    parameter_file_parking& operator=(const parameter_file_parking&) = delete;

    /// A descriptor the client handed over under `token`: delivered to the
    /// call that waits for it, else parked, or closed at once when it
    /// cannot be (see above). Calls that wait for lower tokens learn that
    /// their files will not come (ENOENT).
    void put(uint64_t token, impl_linux::unique_fd descriptor);
    /// The descriptor parked under `token`, or why it cannot come: ENOENT
    /// (never sent, taken before, closed on arrival, or more calls waiting
    /// than files may be out), ECONNABORTED once the area is closed. Nullopt
    /// when it may still come: `deliver` is then kept and called once, from
    /// put() (or dropped uncalled when the area closes).
    std::optional<taken_file> take_or_wait(uint64_t token, delivery deliver);
    /// The call naming `token` was answered without its file: a parked one
    /// is closed now, a later one on arrival.
    void abandon(uint64_t token);
    /// The connection ends: every parked descriptor is closed and every
    /// waiting delivery dropped.
    void close();

    std::size_t parked() const;
    std::size_t waiting() const;

private:
    struct parked_file {
        impl_linux::unique_fd descriptor;
        held_bytes charge;
    };

    /// Under the mutex: whether a file under `token` can still come.
    bool may_arrive(uint64_t token) const noexcept;
    /// Under the mutex: marks `token` as answered, so its file is closed on arrival.
    void remember_abandoned(uint64_t token);
    /// Under the mutex: parks the descriptor if the peer's account takes its
    /// charge (else it stays in `descriptor`, to be closed, logged once).
    void park(uint64_t token, impl_linux::unique_fd& descriptor);

    const std::size_t capacity_;
    const peer_account account_;
    peer_limit_warnings& warnings_;
    const std::string peer_label_;
    mutable std::mutex mutex_;
    std::map<uint64_t, parked_file> parked_;
    std::map<uint64_t, delivery> waiting_;
    std::deque<uint64_t> abandoned_; // tokens above the last arrival whose calls are answered
    uint64_t last_arrival_ = 0;      // the highest token that has arrived
    bool closed_ = false;
};

} // namespace ipc_rpc::impl
