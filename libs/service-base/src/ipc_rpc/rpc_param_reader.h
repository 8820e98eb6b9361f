// Reads a received parameter block item by item. Every read checks that the
// block holds enough bytes first; a failed read returns false and leaves the
// read position where it was, so a short or hostile block can never be read
// past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ipc_rpc {

class rpc_param_reader {
public:
    rpc_param_reader() = default;
    /// Borrows the bytes; they must outlive the reader.
    explicit rpc_param_reader(std::span<const std::byte> block) noexcept : block_(block) {}
    /// Owns the bytes. Only a moved-in vector is taken over; a named one is
    /// borrowed through the span constructor instead of copied.
    explicit rpc_param_reader(std::vector<std::byte>&& block) noexcept
        : owned_(std::move(block)), block_(owned_)
    {
    }
    rpc_param_reader(rpc_param_reader&&) noexcept = default;
    rpc_param_reader& operator=(rpc_param_reader&&) noexcept = default;
    rpc_param_reader(const rpc_param_reader&) = delete;
    rpc_param_reader& operator=(const rpc_param_reader&) = delete;

    /// The owned bytes' memory, for reuse once the block has been read; the
    /// reader is empty afterwards (a borrowing reader gives an empty vector).
    std::vector<std::byte> release_block() noexcept
    {
        block_ = {};
        position_ = 0;
        return std::move(owned_);
    }

    std::size_t position() const noexcept { return position_; }
    std::size_t remaining() const noexcept { return block_.size() - position_; }
    /// Moves the read position back to an earlier position (a failed composite read).
    void rewind_to(std::size_t position) noexcept
    {
        if (position < position_)
            position_ = position;
    }

    bool read_u8(uint8_t& value) noexcept;
    bool read_u32(uint32_t& value) noexcept;
    bool read_u64(uint64_t& value) noexcept;
    /// The next `count` bytes as a view into the block.
    bool read_bytes(std::size_t count, std::span<const std::byte>& bytes) noexcept;
    /// A uint32 length, then that many bytes as a view into the block.
    bool read_view(std::span<const std::byte>& bytes) noexcept;
    /// A uint32 element count, then count * element_size bytes as a view; the
    /// count is returned separately. The view is not aligned for the element type.
    bool read_counted(std::size_t element_size, uint32_t& count, std::span<const std::byte>& bytes) noexcept;

private:
    std::vector<std::byte> owned_;
    std::span<const std::byte> block_;
    std::size_t position_ = 0;
};

} // namespace ipc_rpc
