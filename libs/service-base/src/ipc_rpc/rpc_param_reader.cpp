// Bounds-checked reads of a parameter block.
#include "ipc_rpc/rpc_param_reader.h"

#include <cstring>

namespace ipc_rpc {

// Walks a block with one cursor that advances only over bytes known to be there. The fixed-size
// reads go through read_bytes, and read_view is read_counted with one-byte elements. Views point
// into the block, so they are valid only as long as its bytes.
bool rpc_param_reader::read_bytes(std::size_t count, std::span<const std::byte>& bytes) noexcept
{
    if (count > remaining())
        return false;
    bytes = block_.subspan(position_, count);
    position_ += count;
    return true;
}

bool rpc_param_reader::read_u8(uint8_t& value) noexcept
{
    std::span<const std::byte> bytes;
    if (!read_bytes(1, bytes))
        return false;
    value = static_cast<uint8_t>(bytes[0]);
    return true;
}

bool rpc_param_reader::read_u32(uint32_t& value) noexcept
{
    std::span<const std::byte> bytes;
    if (!read_bytes(sizeof value, bytes))
        return false;
    // Copied because the bytes may lie at any alignment; the value is taken in the host's byte
    // order.
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

bool rpc_param_reader::read_u64(uint64_t& value) noexcept
{
    std::span<const std::byte> bytes;
    if (!read_bytes(sizeof value, bytes))
        return false;
    std::memcpy(&value, bytes.data(), sizeof value);
    return true;
}

bool rpc_param_reader::read_view(std::span<const std::byte>& bytes) noexcept
{
    uint32_t length = 0;
    return read_counted(1, length, bytes);
}

bool rpc_param_reader::read_counted(std::size_t element_size, uint32_t& count,
                                    std::span<const std::byte>& bytes) noexcept
{
    const std::size_t start = position_;
    uint32_t items = 0;
    if (!read_u32(items))
        return false;
    // Divide instead of multiplying so that a huge count cannot wrap around.
    if (element_size == 0 || items > remaining() / element_size) {
        // read_u32 has already moved past the count. With 10 bytes left after it, 3 items of 4
        // bytes fail (10 / 4 = 2), and the cursor goes back those 4 bytes.
        position_ = start;
        return false;
    }
    bytes = block_.subspan(position_, items * element_size);
    position_ += bytes.size();
    count = items;
    return true;
}

} // namespace ipc_rpc
