// Bounds, idle keeping and release of handed-over result files.
#include "ipc_rpc/impl/handed_file_ledger.h"

#include <algorithm>
#include <utility>

namespace ipc_rpc::impl {

// Accounts for result files from reservation to release. A caller reserves room, builds a lease
// and either adds it under a token or gives it back; an acknowledged or returned file may then
// wait idle until take_idle hands it out again with its charge. The connection's counters cover
// all these stages, so they change only on reserve and uncount, not when a lease moves. One mutex
// guards the counters and both containers.
handed_file_ledger::~handed_file_ledger()
{
    release_all();
}

handed_file_ledger::refusal handed_file_ledger::reserve(uint64_t bytes, reservation& reserved)
{
    // A small file still costs the minimum: one of 4096 bytes is counted as 1048576.
    const uint64_t counted = std::max(bytes, min_charge);
    std::vector<lease> released; // outside the lock: punching a large file takes a while
    std::lock_guard lock(mutex_);
    for (;;) {
        refusal refused = refusal::none;
        if (reserved_files_ >= bounds_.files)
            refused = refusal::connection_files;
        else if (counted > bounds_.bytes - std::min(reserved_bytes_, bounds_.bytes))
            refused = refusal::connection_bytes;
        else {
            switch (account_.try_charge(counted, reserved.charge, held_bytes::memory::outside_heap)) {
            case peer_byte_budget::refusal::uid_bound:
                refused = refusal::uid_bytes;
                break;
            case peer_byte_budget::refusal::total_bound:
                refused = refusal::total_bytes;
                break;
            case peer_byte_budget::refusal::none:
                break;
            }
        }
        if (refused == refusal::none)
            break;
        // Each further pass removes one idle file, so the loop ends with a success or with this
        // refusal.
        if (idle_.empty())
            return refused;
        // A kept file never costs a result its room: its charge goes back
        // now (for the next try), its pages a moment later.
        uncount(idle_.front().reserved);
        idle_.front().reserved.charge.reset();
        released.push_back(std::move(idle_.front()));
        idle_.pop_front();
    }
    reserved.counted = counted;
    ++reserved_files_;
    reserved_bytes_ += counted;
    return refusal::none;
}

void handed_file_ledger::uncount(const reservation& reserved) noexcept
{
    reserved_files_ -= std::min<std::size_t>(reserved_files_, 1);
    // Clamped, so the counter stops at zero instead of wrapping.
    reserved_bytes_ -= std::min(reserved_bytes_, reserved.counted);
}

void handed_file_ledger::cancel(reservation reserved) noexcept
{
    std::lock_guard lock(mutex_);
    // This returns the connection's share; the account's charge goes with the by-value parameter.
    uncount(reserved);
}

std::optional<handed_file_ledger::lease> handed_file_ledger::take_idle(uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    const auto found =
        std::find_if(idle_.begin(), idle_.end(), [bytes](const lease& kept) { return kept.file.size() == bytes; });
    if (found == idle_.end())
        return std::nullopt;
    // The counters stay as they are, because the lease carries its reservation along.
    lease taken = std::move(*found);
    idle_.erase(found);
    return taken;
}

void handed_file_ledger::add(uint64_t token, lease handed)
{
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(token, std::move(handed));
}

void handed_file_ledger::keep_idle(lease file, std::vector<lease>& released)
{
    // A file larger than the whole idle allowance is turned away first, as it would otherwise push
    // out every kept file.
    if (file.file.size() > max_idle_bytes) {
        uncount(file.reserved);
        released.push_back(std::move(file));
        return;
    }
    idle_.push_back(std::move(file));
    uint64_t idle_bytes = 0;
    for (const lease& kept : idle_)
        idle_bytes += kept.file.size();
    while (idle_.size() > max_idle_files || idle_bytes > max_idle_bytes) {
        idle_bytes -= idle_.front().file.size();
        uncount(idle_.front().reserved);
        released.push_back(std::move(idle_.front()));
        idle_.pop_front();
    }
}

void handed_file_ledger::give_back(lease unused)
{
    // Declared before the lock, so it is destroyed after the unlock and files are released without
    // blocking other threads.
    std::vector<lease> released;
    std::lock_guard lock(mutex_);
    keep_idle(std::move(unused), released);
}

bool handed_file_ledger::acknowledge(uint64_t token)
{
    std::vector<lease> released;
    std::lock_guard lock(mutex_);
    const auto found = files_.find(token);
    // A repeated acknowledgement ends here, so no charge is returned twice.
    if (found == files_.end())
        return false;
    lease read = std::move(found->second);
    files_.erase(found);
    keep_idle(std::move(read), released);
    return true;
}

void handed_file_ledger::release_all() noexcept
{
    // Both containers are emptied by swap, so a second call, such as the destructor's, finds
    // nothing left to uncount.
    std::map<uint64_t, lease> handed;
    std::deque<lease> idle;
    std::lock_guard lock(mutex_);
    handed.swap(files_);
    idle.swap(idle_);
    for (const auto& [token, file] : handed)
        uncount(file.reserved);
    for (const lease& file : idle)
        uncount(file.reserved);
}

std::size_t handed_file_ledger::held_files() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

std::size_t handed_file_ledger::idle_files() const
{
    std::lock_guard lock(mutex_);
    return idle_.size();
}

uint64_t handed_file_ledger::held_bytes_of_connection() const
{
    std::lock_guard lock(mutex_);
    return reserved_bytes_;
}

} // namespace ipc_rpc::impl
