// The result files of one connection. A file handed to the peer is charged
// to the connection (a count and bytes) and to the peer's account until the
// peer acknowledges it; then it stays charged as an idle file, kept to carry
// the connection's next result of the same size (see reusable_result_file),
// or it is released: its pages punched out and its charge given back. Idle
// files are few and small (at most max_idle_files, max_idle_bytes together),
// are released first whenever a new file would pass a bound, and go with the
// connection. A peer that never acknowledges runs into the bounds and its
// further large results are refused; it never holds memory the service does
// not count.
//
// Each file also costs the service descriptors (`descriptors_per_file`: its
// own and the read-only one for the peer): it is charged at least
// `min_charge` bytes, so the service-wide byte bound also bounds the
// descriptors held for all peers together.
//
// Owned by the service's connection entry; leases and adds from executor
// threads, acknowledge() from the receive thread.
#pragma once

#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/impl/rpc_packet.h"
#include "ipc_rpc/linux/reusable_result_file.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace ipc_rpc::impl {

class handed_file_ledger {
public:
    static constexpr uint64_t min_charge = 1ull << 20;
    /// Descriptors the service holds for one file (see reusable_result_file).
    static constexpr uint64_t descriptors_per_file = 2;
    /// What one descriptor held for a client is charged, at least (an
    /// object handed over holds one).
    static constexpr uint64_t descriptor_charge = min_charge / descriptors_per_file;
    /// What a connection keeps between results (see max_kept_files).
    static constexpr std::size_t max_idle_files = max_kept_files;
    static constexpr uint64_t max_idle_bytes = max_kept_file_bytes;

    struct bound_set {
        std::size_t files = 0;
        uint64_t bytes = 0;
    };
    enum class refusal { none, connection_files, connection_bytes, uid_bytes, total_bytes };

    handed_file_ledger(bound_set bounds, peer_account account) noexcept
        : bounds_(bounds), account_(std::move(account))
    {
    }
    /// release_all().
    ~handed_file_ledger();
    handed_file_ledger(const handed_file_ledger&) = delete;
    handed_file_ledger& operator=(const handed_file_ledger&) = delete;

    /// Room for one file, charged from reserve() until the file is released
    /// or the reservation is cancelled.
    struct reservation {
        held_bytes charge; // of the peer's account
        uint64_t counted = 0;
    };
    /// A file for one result and its charge, between lease and add.
    struct lease {
        impl_linux::reusable_result_file file;
        reservation reserved;
    };

    /// Reserves room for one file of `bytes`, or says which bound refuses.
    /// Idle files are released first when the room is needed.
    refusal reserve(uint64_t bytes, reservation& reserved);
    /// The file could not be made after all.
    void cancel(reservation reserved) noexcept;
    /// An idle file of exactly `bytes` with its charge, if one is kept.
    std::optional<lease> take_idle(uint64_t bytes);
    /// Records the file handed over under `token`.
    void add(uint64_t token, lease handed);
    /// A leased file that was not handed over: kept idle or released.
    void give_back(lease unused);
    /// The peer has read the file: kept idle or released. False for a token
    /// not held.
    bool acknowledge(uint64_t token);
    /// The connection ends: every file is released.
    void release_all() noexcept;

    /// Handed and not yet acknowledged.
    std::size_t held_files() const;
    std::size_t idle_files() const;
    /// Handed, idle or reserved.
    uint64_t held_bytes_of_connection() const;

private:
    /// Under the mutex: the reservation's share of the connection's bounds.
    void uncount(const reservation& reserved) noexcept;
    /// Under the mutex: keeps `file` idle if the idle bounds allow it (the
    /// oldest idle files making room), else hands it back for release;
    /// what must be released lands in `released`.
    void keep_idle(lease file, std::vector<lease>& released);

    const bound_set bounds_;
    const peer_account account_;
    mutable std::mutex mutex_;
    std::map<uint64_t, lease> files_;
    std::deque<lease> idle_;       // oldest first
    std::size_t reserved_files_ = 0; // reserved, held or idle
    uint64_t reserved_bytes_ = 0;    // reserved, held or idle, counted as charged
};

} // namespace ipc_rpc::impl
