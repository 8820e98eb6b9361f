// Joins a parameter or result block from its start packet and step packets:
// the one joining path of both the caller (results) and the callee (calls).
// The start packet announces the total; the steps follow in the order they
// were sent, each at the offset where the previous one ended. A step at any
// other offset (a hole, an overwrite) or one that would pass the total makes
// the block bad instead of touching memory beyond it; a total above the
// receiver's limit is refused before anything is allocated. The memory
// reserved up front is bounded by the caller's choice, so a total that a
// peer only announces costs nothing until its bytes arrive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl {

class block_assembler {
public:
    /// RPC code 40 when `total` exceeds `max_total`, 43 when the reservation
    /// fails. When the first chunk holds at least the total, the block is
    /// complete at once and is the whole first chunk. At most
    /// `reserve_limit` bytes are reserved before the steps bring them.
    static std::expected<block_assembler, std::error_code> start(
        uint64_t total, std::span<const std::byte> first_chunk, uint64_t max_total,
        uint64_t reserve_limit = std::numeric_limits<uint64_t>::max());

    /// True once every byte of the block has arrived. RPC code 30 for a step
    /// that does not follow what arrived or that passes the total; 43 when
    /// the block cannot grow.
    std::expected<bool, std::error_code> add_step(uint64_t offset, std::span<const std::byte> chunk);

    bool complete() const noexcept { return block_.size() >= total_; }
    uint64_t total() const noexcept { return total_; }
    uint64_t received() const noexcept { return block_.size(); }
    /// The joined block; the assembler is empty afterwards.
    std::vector<std::byte> take_block() noexcept { return std::move(block_); }

private:
    block_assembler() = default;

    std::vector<std::byte> block_;
    uint64_t total_ = 0;
};

} // namespace ipc_rpc::impl
