// The result files one connection has handed to its peer and not yet had
// acknowledged. Each is charged to the connection (a count and bytes) and
// to the peer's account from its hand-over until the peer acknowledges it
// or the connection ends; then its pages are punched out (see result_file)
// and its charge is given back. A peer that never acknowledges runs into
// these bounds and its further large results are refused; it never holds
// memory the service does not count.
//
// Each file also costs the service a descriptor until then: it is charged at
// least `min_charge` bytes, so the service-wide byte bound also bounds the
// descriptors held for all peers together.
//
// Owned by the service's connection entry; add() from executor threads,
// acknowledge() from the receive thread.
#pragma once

#include "ipc_rpc/impl/peer_byte_budget.h"
#include "ipc_rpc/linux/unique_fd.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace ipc_rpc::impl {

class handed_file_ledger {
public:
    static constexpr uint64_t min_charge = 1ull << 20;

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

    /// Reserves room for one file of `bytes`, or says which bound refuses.
    refusal reserve(uint64_t bytes, reservation& reserved);
    /// The file could not be handed over after all.
    void cancel(reservation reserved) noexcept;
    /// Records the file handed over under `token`; `own` is the service's
    /// descriptor of it.
    void add(uint64_t token, impl_linux::unique_fd own, reservation reserved);
    /// The peer has read the file: released. False for a token not held.
    bool acknowledge(uint64_t token);
    /// The connection ends: every file is released.
    void release_all() noexcept;

    std::size_t held_files() const;
    uint64_t held_bytes_of_connection() const;

private:
    struct held_file {
        impl_linux::unique_fd own;
        reservation reserved;
    };

    /// Under the mutex: the reservation's share of the connection's bounds.
    void uncount(const reservation& reserved) noexcept;

    const bound_set bounds_;
    const peer_account account_;
    mutable std::mutex mutex_;
    std::map<uint64_t, held_file> files_;
    std::size_t reserved_files_ = 0; // reserved or held
    uint64_t reserved_bytes_ = 0;    // reserved or held, counted as charged
};

} // namespace ipc_rpc::impl
