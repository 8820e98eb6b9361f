// The per-thread kept result block.
#include "ipc_rpc/impl/call_output_cache.h"

#include "ipc_rpc/impl/rpc_packet.h"

#include <utility>

namespace ipc_rpc::impl {
namespace {

struct kept_output {
    std::vector<std::byte> block;
    bool runs_calls = false;
};

thread_local kept_output kept;

} // namespace

std::vector<std::byte> take_call_output() noexcept
{
    kept.runs_calls = true;
    std::vector<std::byte> block = std::move(kept.block);
    kept.block = {};
    block.clear();
    return block;
}

void keep_call_output(std::vector<std::byte>&& block) noexcept
{
    const std::size_t capacity = block.capacity();
    if (!kept.runs_calls || capacity < min_file_result_size || capacity > max_kept_output_bytes ||
        capacity <= kept.block.capacity())
        return;
    kept.block = std::move(block);
}

} // namespace ipc_rpc::impl
