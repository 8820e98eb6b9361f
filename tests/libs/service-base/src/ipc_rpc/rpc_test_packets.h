// Packets as a peer would send them, cut to their packet_size, and the
// fields of packets the code under test sent, for the caller and callee tests.
#pragma once

#include "ipc_rpc/impl/packet_reader.h"
#include "ipc_rpc/impl/packet_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace rpc_test {

using bytes = std::vector<std::byte>;
using ipc_rpc::impl::rpc_packet_type;

/// `count` bytes with a pattern that shows misplaced or missing chunks.
inline bytes pattern(std::size_t count, unsigned seed = 1)
{
    bytes block(count);
    // i * 131 alone repeats every 256 bytes; i / 251 adds one more every 251 bytes and breaks that
    // period. With seed 1, byte 0 is 17 but byte 256 is 18, so a chunk that lands 256 bytes off is
    // noticed.
    for (std::size_t i = 0; i < count; ++i)
        block[i] = static_cast<std::byte>((i * 131 + seed * 17 + i / 251) & 0xff);
    return block;
}

// Runs `write` on a zeroed slot of 4096 bytes and keeps as many bytes as it returns. That size
// must not exceed 4096, or the copy would run past the array.
template <class Write>
bytes packet(Write&& write)
{
    std::array<std::byte, 4096> slot{};
    const std::size_t size = write(std::span<std::byte>(slot));
    return bytes(slot.begin(), slot.begin() + static_cast<std::ptrdiff_t>(size));
}

// With no chunk the packet only states the total, and the data can follow in ret_step packets that
// carry their own offsets.
inline bytes ret_start(uint64_t seq_id, uint64_t total, std::span<const std::byte> chunk = {})
{
    return packet([&](std::span<std::byte> slot) { return ipc_rpc::impl::write_ret_start(slot, seq_id, total, chunk); });
}
inline bytes ret_step(uint64_t seq_id, uint64_t offset, std::span<const std::byte> chunk)
{
    return packet([&](std::span<std::byte> slot) {
        return ipc_rpc::impl::write_step(slot, rpc_packet_type::ret_step, seq_id, offset, chunk);
    });
}
inline bytes ret_err(uint64_t seq_id, int32_t code, std::span<const std::byte> block = {})
{
    return packet([&](std::span<std::byte> slot) { return ipc_rpc::impl::write_ret_err(slot, seq_id, code, block); });
}
inline bytes ret_file(uint64_t seq_id, uint64_t total, uint64_t token)
{
    return packet([&](std::span<std::byte> slot) { return ipc_rpc::impl::write_ret_file(slot, seq_id, total, token); });
}
inline bytes call_start(uint64_t seq_id, uint64_t handle, std::string_view name, uint32_t total,
                        std::span<const std::byte> chunk, uint32_t flags = 0)
{
    return packet([&](std::span<std::byte> slot) {
        return ipc_rpc::impl::write_call_start(slot, seq_id, flags, handle, name, total, chunk);
    });
}
// Same layout as ret_step, written by the same function; only the packet type tells the two
// directions apart.
inline bytes call_step(uint64_t seq_id, uint64_t offset, std::span<const std::byte> chunk)
{
    return packet([&](std::span<std::byte> slot) {
        return ipc_rpc::impl::write_step(slot, rpc_packet_type::call_step, seq_id, offset, chunk);
    });
}
inline bytes call_close(uint64_t seq_id, uint64_t handle, uint32_t flags = 0)
{
    return packet(
        [&](std::span<std::byte> slot) { return ipc_rpc::impl::write_call_close(slot, seq_id, flags, handle); });
}

// Reads the first byte unchecked, so the packet must not be empty.
inline uint8_t type_of(std::span<const std::byte> packet)
{
    return static_cast<uint8_t>(packet[0]);
}
// The id lies at bytes 8 to 15, so the packet needs at least 16 bytes. It is copied out because a
// byte buffer need not be aligned for a uint64_t.
inline uint64_t seq_id_of(std::span<const std::byte> packet)
{
    uint64_t id = 0;
    std::memcpy(&id, packet.data() + 8, sizeof id);
    return id;
}

} // namespace rpc_test
