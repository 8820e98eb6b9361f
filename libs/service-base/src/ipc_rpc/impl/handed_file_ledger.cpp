// Bounds and release of handed-over result files.
#include "ipc_rpc/impl/handed_file_ledger.h"

#include "ipc_rpc/linux/result_file.h"

#include <algorithm>
#include <utility>

namespace ipc_rpc::impl {

handed_file_ledger::~handed_file_ledger()
{
    release_all();
}

handed_file_ledger::refusal handed_file_ledger::reserve(uint64_t bytes, reservation& reserved)
{
    const uint64_t counted = std::max(bytes, min_charge);
    std::lock_guard lock(mutex_);
    if (reserved_files_ >= bounds_.files)
        return refusal::connection_files;
    if (counted > bounds_.bytes - std::min(reserved_bytes_, bounds_.bytes))
        return refusal::connection_bytes;
    switch (account_.try_charge(counted, reserved.charge, held_bytes::memory::outside_heap)) {
    case peer_byte_budget::refusal::uid_bound:
        return refusal::uid_bytes;
    case peer_byte_budget::refusal::total_bound:
        return refusal::total_bytes;
    case peer_byte_budget::refusal::none:
        break;
    }
    reserved.counted = counted;
    ++reserved_files_;
    reserved_bytes_ += counted;
    return refusal::none;
}

void handed_file_ledger::uncount(const reservation& reserved) noexcept
{
    reserved_files_ -= std::min<std::size_t>(reserved_files_, 1);
    reserved_bytes_ -= std::min(reserved_bytes_, reserved.counted);
}

void handed_file_ledger::cancel(reservation reserved) noexcept
{
    std::lock_guard lock(mutex_);
    uncount(reserved);
}

void handed_file_ledger::add(uint64_t token, impl_linux::unique_fd own, reservation reserved)
{
    std::lock_guard lock(mutex_);
    files_.insert_or_assign(token, held_file{std::move(own), std::move(reserved)});
}

bool handed_file_ledger::acknowledge(uint64_t token)
{
    held_file released;
    {
        std::lock_guard lock(mutex_);
        const auto found = files_.find(token);
        if (found == files_.end())
            return false;
        released = std::move(found->second);
        files_.erase(found);
        uncount(released.reserved);
    }
    // Outside the lock: punching a large file takes a while.
    impl_linux::release_result_file(released.own.get());
    return true;
}

void handed_file_ledger::release_all() noexcept
{
    std::map<uint64_t, held_file> released;
    {
        std::lock_guard lock(mutex_);
        released.swap(files_);
        for (const auto& [token, file] : released)
            uncount(file.reserved);
    }
    for (const auto& [token, file] : released)
        impl_linux::release_result_file(file.own.get());
}

std::size_t handed_file_ledger::held_files() const
{
    std::lock_guard lock(mutex_);
    return files_.size();
}

uint64_t handed_file_ledger::held_bytes_of_connection() const
{
    std::lock_guard lock(mutex_);
    return reserved_bytes_;
}

} // namespace ipc_rpc::impl
