// Per-user and service-wide byte accounting, and giving freed memory back.
#include "ipc_rpc/impl/peer_byte_budget.h"

#include <malloc.h>

namespace ipc_rpc::impl {
namespace {

/// Below this, what was given back stays with the allocator for the next call.
constexpr uint64_t trim_after_bytes = 1ull << 20;
/// While blocks are still held, trimming waits for this much to be given back.
constexpr uint64_t trim_while_held_bytes = 64ull << 20;

} // namespace

held_bytes& held_bytes::operator=(held_bytes&& other) noexcept
{
    if (this != &other) {
        reset();
        budget_ = std::move(other.budget_);
        uid_ = other.uid_;
        bytes_ = other.bytes_;
        kind_ = other.kind_;
        other.bytes_ = 0;
    }
    return *this;
}

void held_bytes::reset() noexcept
{
    if (budget_ && bytes_ != 0)
        budget_->release(uid_, bytes_, kind_);
    budget_.reset();
    bytes_ = 0;
}

peer_byte_budget::refusal peer_byte_budget::try_charge(uid_t uid, uint64_t bytes, held_bytes& charge,
                                                       held_bytes::memory kind)
{
    if (bytes == 0) {
        // Nothing to hold, and no entry for the user either: one that only
        // ever charged nothing would never give back what removes it.
        charge = held_bytes();
        return refusal::none;
    }
    {
        std::lock_guard lock(mutex_);
        held_by_user& of_uid = by_uid_[uid];
        if (bytes > per_uid_ - std::min(of_uid.bytes, per_uid_)) {
            if (of_uid.bytes == 0)
                by_uid_.erase(uid);
            return refusal::uid_bound;
        }
        const bool outside = kind == held_bytes::memory::outside_heap;
        const uint64_t outside_after = of_uid.outside_heap + (outside ? bytes : 0);
        const uint64_t heap_after = of_uid.bytes - of_uid.outside_heap + (outside ? 0 : bytes);
        const bool within_newcomer_room = heap_after <= newcomer_.heap && outside_after <= newcomer_.outside_heap;
        if (uid != 0 && !within_newcomer_room && bytes > total_limit_ - std::min(total_, total_limit_)) {
            if (of_uid.bytes == 0)
                by_uid_.erase(uid);
            return refusal::total_bound;
        }
        of_uid.bytes += bytes;
        if (outside)
            of_uid.outside_heap += bytes;
        total_ += bytes;
    }
    charge = held_bytes(shared_from_this(), uid, bytes, kind);
    return refusal::none;
}

void peer_byte_budget::release(uid_t uid, uint64_t bytes, held_bytes::memory kind) noexcept
{
    bool trim = false;
    {
        std::lock_guard lock(mutex_);
        bool user_gone = false;
        const auto found = by_uid_.find(uid);
        if (found != by_uid_.end()) {
            held_by_user& of_uid = found->second;
            of_uid.bytes -= std::min(of_uid.bytes, bytes);
            if (kind == held_bytes::memory::outside_heap)
                of_uid.outside_heap -= std::min(of_uid.outside_heap, bytes);
            of_uid.outside_heap = std::min(of_uid.outside_heap, of_uid.bytes);
            user_gone = of_uid.bytes == 0;
            if (user_gone)
                by_uid_.erase(found);
        }
        total_ -= std::min(total_, bytes);
        if (kind == held_bytes::memory::heap)
            released_since_trim_ += bytes;
        // A user that holds nothing any more (it left, say) gives back all
        // it made the service hold, whatever others still hold.
        trim = released_since_trim_ >= (total_ == 0 || user_gone ? trim_after_bytes : trim_while_held_bytes);
        if (trim)
            released_since_trim_ = 0;
    }
    // The blocks were freed before their charge ends; without this the
    // allocator would keep their pages (in the arena of whichever receive
    // thread allocated them) for good.
    if (trim)
        (void)::malloc_trim(0);
}

uint64_t peer_byte_budget::held(uid_t uid) const
{
    std::lock_guard lock(mutex_);
    const auto found = by_uid_.find(uid);
    return found == by_uid_.end() ? 0 : found->second.bytes;
}

uint64_t peer_byte_budget::held_total() const
{
    std::lock_guard lock(mutex_);
    return total_;
}

std::size_t peer_byte_budget::users_holding() const
{
    std::lock_guard lock(mutex_);
    return by_uid_.size();
}

} // namespace ipc_rpc::impl
