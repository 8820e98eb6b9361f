// The bytes the service holds for its peers, bounded per user and for the
// whole service: parameter blocks of calls (from their start until the call
// has run) and replies that wait for a peer to take them. A connection
// charges through its account; each charge is a held_bytes object that gives
// the bytes back when it dies, so no path can forget to.
//
// What other users hold never refuses root, nor a user who holds little: a
// charge that leaves the user within its newcomer room (the bytes a session
// and an open of a camera take, and one descriptor's worth of memory files,
// see resource_limits::newcomer_bytes) is bounded by the user's own bound
// only, as the closing lanes and the connections keep room for such users.
// The total bounds the users who hold more. So however many users (one
// person can be many uids) fill the total, root and a new user still get a
// session and an open; what the service holds beyond the total is at most
// the newcomer room of each user with a connection (the connections bound
// the users who hold anything: each charge lives with a connection).
//
// Large blocks are released back to the system, not only to the allocator:
// once a megabyte or more has been given back and nothing is held any more,
// for all users or for the one that gave it back (or a lot was given back),
// the allocator's free memory is trimmed, so
// a client that made the service hold a gigabyte does not leave it that big.
//
// Shared by the server and every connection; thread-safe.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ipc_rpc::impl {

class peer_byte_budget;
class user_run_slots;

/// Bytes charged to a budget; given back on destruction. Move-only; empty
/// (nothing charged) when default-built.
class held_bytes {
public:
    /// Where the bytes live: blocks of the allocator are trimmed back to the
    /// system once enough of them have been given back; other memory (memory
    /// files) is freed by its owner and never makes the allocator trim.
    enum class memory { heap, outside_heap };

    held_bytes() noexcept = default;
    held_bytes(std::shared_ptr<peer_byte_budget> budget, uid_t uid, uint64_t bytes,
               memory kind = memory::heap) noexcept
        : budget_(std::move(budget)), uid_(uid), bytes_(bytes), kind_(kind)
    {
    }
    held_bytes(held_bytes&& other) noexcept { *this = std::move(other); }
    held_bytes& operator=(held_bytes&& other) noexcept;
    ~held_bytes() { reset(); }

    void reset() noexcept;
    uint64_t bytes() const noexcept { return bytes_; }

private:
    std::shared_ptr<peer_byte_budget> budget_;
    uid_t uid_ = 0;
    uint64_t bytes_ = 0;
    memory kind_ = memory::heap;
};

class peer_byte_budget : public std::enable_shared_from_this<peer_byte_budget> {
public:
    enum class refusal { none, uid_bound, total_bound };
    /// What a user may hold whatever others hold: heap bytes, and bytes of
    /// memory files (each held file costs the service descriptors).
    struct newcomer_room {
        uint64_t heap = 0;
        uint64_t outside_heap = 0;
    };

    peer_byte_budget(uint64_t per_uid, uint64_t total, newcomer_room newcomer) noexcept
        : per_uid_(per_uid), total_limit_(total), newcomer_(newcomer)
    {
    }
    /// Without newcomer room: only root passes the total.
    peer_byte_budget(uint64_t per_uid, uint64_t total) noexcept
        : peer_byte_budget(per_uid, total, newcomer_room{0, 0})
    {
    }

    /// Charges `bytes` to `uid` unless that passes the user's or the
    /// service's bound. Always held by a shared pointer.
    refusal try_charge(uid_t uid, uint64_t bytes, held_bytes& charge,
                       held_bytes::memory kind = held_bytes::memory::heap);

    uint64_t held(uid_t uid) const;
    uint64_t held_total() const;
    /// Users with bytes held: the budget keeps no trace of the others.
    std::size_t users_holding() const;
    uint64_t per_uid_limit() const noexcept { return per_uid_; }
    uint64_t total_limit() const noexcept { return total_limit_; }

private:
    friend class held_bytes;
    void release(uid_t uid, uint64_t bytes, held_bytes::memory kind) noexcept;

    struct held_by_user {
        uint64_t bytes = 0;        // of every kind
        uint64_t outside_heap = 0; // of them, memory files
    };

    const uint64_t per_uid_;
    const uint64_t total_limit_;
    const newcomer_room newcomer_;
    mutable std::mutex mutex_;
    std::map<uid_t, held_by_user> by_uid_;
    uint64_t total_ = 0;
    uint64_t released_since_trim_ = 0;
};

/// One connection's way to its budget: the budget and the peer's uid. An
/// account without budget (the producer's side) charges nothing and never
/// refuses.
struct peer_account {
    peer_account() noexcept = default;
    peer_account(std::shared_ptr<peer_byte_budget> charged_to, uid_t of_uid,
                 std::shared_ptr<user_run_slots> share = {}) noexcept
        : budget(std::move(charged_to)), uid(of_uid), run_slots(std::move(share))
    {
    }

    std::shared_ptr<peer_byte_budget> budget;
    uid_t uid = 0;
    /// The user's share of the executor pool; none on the producer's side.
    std::shared_ptr<user_run_slots> run_slots;

    peer_byte_budget::refusal try_charge(uint64_t bytes, held_bytes& charge,
                                         held_bytes::memory kind = held_bytes::memory::heap) const
    {
        return budget ? budget->try_charge(uid, bytes, charge, kind) : peer_byte_budget::refusal::none;
    }
};

} // namespace ipc_rpc::impl
