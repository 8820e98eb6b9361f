// The per-thread kept result block.
#include "ipc_rpc/impl/call_output_cache.h"

#include "ipc_rpc/impl/rpc_packet.h"

#include <utility>

namespace ipc_rpc::impl {
namespace {

struct kept_output {
    std::vector<std::byte> block;
    // Set by the first take on this thread and never cleared; while it is false, keep() leaves
    // each offered block with its owner.
    bool runs_calls = false;
};

thread_local kept_output kept;

std::vector<std::byte> take_kept(kept_output& from) noexcept
{
    from.runs_calls = true;
    std::vector<std::byte> block = std::move(from.block);
    from.block = {};
    // Drops the bytes but not the capacity, which is all the next call wants from the block.
    block.clear();
    return block;
}

void keep(kept_output& into, std::vector<std::byte>&& block) noexcept
{
    const std::size_t capacity = block.capacity();
    // Only a strictly larger block replaces the kept one: a second block of equal capacity is left
    // to the caller, and 2 MiB exactly still passes the upper bound.
    if (!into.runs_calls || capacity < min_file_result_size || capacity > max_kept_output_bytes ||
        capacity <= into.block.capacity())
        return;
    into.block = std::move(block);
}

} // namespace

std::vector<std::byte> take_call_output() noexcept
{
    return take_kept(kept);
}

void keep_call_output(std::vector<std::byte>&& block) noexcept
{
    keep(kept, std::move(block));
}

} // namespace ipc_rpc::impl
