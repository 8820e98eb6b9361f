// Bounds-checked joining of split blocks.
#include "ipc_rpc/impl/block_assembler.h"

#include "ipc_rpc/rpc_error_category.h"

#include <cstring>
#include <exception>

namespace ipc_rpc::impl {

std::expected<block_assembler, std::error_code> block_assembler::start(uint64_t total,
                                                                       std::span<const std::byte> first_chunk,
                                                                       uint64_t max_total)
{
    block_assembler assembler;
    if (first_chunk.size() >= total) {
        assembler.block_.assign(first_chunk.begin(), first_chunk.end());
        assembler.received_ = first_chunk.size();
        return assembler;
    }
    if (total > max_total)
        return std::unexpected(make_error_code(status::block_too_large));
    try {
        assembler.block_.resize(total);
    } catch (const std::exception&) { // bad_alloc or length_error: no room for the block
        return std::unexpected(make_error_code(status::resource_exhausted));
    }
    if (!first_chunk.empty())
        std::memcpy(assembler.block_.data(), first_chunk.data(), first_chunk.size());
    assembler.received_ = first_chunk.size();
    return assembler;
}

std::expected<bool, std::error_code> block_assembler::add_step(uint64_t offset, std::span<const std::byte> chunk)
{
    const uint64_t total = block_.size();
    if (offset > total || chunk.size() > total - offset || chunk.size() > total - received_)
        return std::unexpected(make_error_code(status::bad_packet));
    if (!chunk.empty())
        std::memcpy(block_.data() + offset, chunk.data(), chunk.size());
    received_ += chunk.size();
    return complete();
}

} // namespace ipc_rpc::impl
