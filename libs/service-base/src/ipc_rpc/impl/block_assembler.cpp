// Bounds-checked, in-order joining of split blocks.
#include "ipc_rpc/impl/block_assembler.h"

#include "ipc_rpc/rpc_error_category.h"

#include <algorithm>
#include <exception>

namespace ipc_rpc::impl {

// Collects a split block in one vector whose size doubles as the count of bytes received. The
// start decides from the announced total whether the first chunk already is the block, and only
// otherwise applies the limit and reserves memory; each step is then appended at the end of what
// is there.
std::expected<block_assembler, std::error_code> block_assembler::start(uint64_t total,
                                                                       std::span<const std::byte> first_chunk,
                                                                       uint64_t max_total, uint64_t reserve_limit)
{
    block_assembler assembler;
    if (first_chunk.size() >= total) {
        assembler.block_.assign(first_chunk.begin(), first_chunk.end());
        assembler.total_ = first_chunk.size();
        return assembler;
    }
    if (total > max_total)
        return std::unexpected(make_error_code(status::block_too_large));
    try {
        // With a total of 1000 and a reserve limit of 256, room for 256 bytes is made now and the
        // vector grows as steps arrive.
        assembler.block_.reserve(static_cast<std::size_t>(std::min(total, reserve_limit)));
        assembler.block_.assign(first_chunk.begin(), first_chunk.end());
    } catch (const std::exception&) { // bad_alloc or length_error: no room for the block
        return std::unexpected(make_error_code(status::resource_exhausted));
    }
    assembler.total_ = total;
    return assembler;
}

std::expected<bool, std::error_code> block_assembler::add_step(uint64_t offset, std::span<const std::byte> chunk)
{
    const uint64_t received = block_.size();
    // The bytes received never pass the total, so the subtraction cannot wrap. With 60 of 100
    // bytes received, a step at offset 60 may bring 40 bytes, but not 41.
    if (offset != received || chunk.size() > total_ - received)
        return std::unexpected(make_error_code(status::bad_packet));
    try {
        block_.insert(block_.end(), chunk.begin(), chunk.end());
    } catch (const std::exception&) {
        return std::unexpected(make_error_code(status::resource_exhausted));
    }
    return complete();
}

} // namespace ipc_rpc::impl
