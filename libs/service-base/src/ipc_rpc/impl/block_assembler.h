// Joins a parameter or result block from its start packet and step packets.
// The start packet announces the total; each step names the offset of its
// chunk. A step that would write outside the announced block, or bring the
// received count past the total, makes the block bad instead of touching
// memory beyond it; a total above the receiver's limit is refused before
// anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl {

class block_assembler {
public:
    /// RPC code 40 when `total` exceeds `max_total`. When the first chunk
    /// holds at least the total, the block is complete at once and is the
    /// whole first chunk.
    static std::expected<block_assembler, std::error_code> start(uint64_t total, std::span<const std::byte> first_chunk,
                                                                 uint64_t max_total);

    /// True once every byte of the block has arrived. RPC code 30 for a step
    /// outside the block or one that brings the count past the total.
    std::expected<bool, std::error_code> add_step(uint64_t offset, std::span<const std::byte> chunk);

    bool complete() const noexcept { return received_ >= block_.size(); }
    uint64_t total() const noexcept { return block_.size(); }
    uint64_t received() const noexcept { return received_; }
    /// The joined block; the assembler is empty afterwards.
    std::vector<std::byte> take_block() noexcept { return std::move(block_); }

private:
    block_assembler() = default;

    std::vector<std::byte> block_;
    uint64_t received_ = 0;
};

} // namespace ipc_rpc::impl
