// Splitting of blocks into start and step packets.
#include "ipc_rpc/impl/block_splitter.h"

#include "ipc_rpc/impl/packet_writer.h"
#include "ipc_rpc/rpc_error_category.h"

#include <algorithm>
#include <limits>

namespace ipc_rpc::impl {
namespace {

/// A slot from the channel, refused unless it is a whole packet slot: a
/// shorter one would let a header or chunk run past its end. Slots are
/// published whole; the packet's own size tells the reader its length.
std::span<std::byte> acquire_slot(channel_interface& channel)
{
    // Cuts a block into packets of one slot each and passes them to the channel, the start packet
    // first and then the steps by rising offset, the order in which block_assembler accepts them.
    // Each packet is written and sent before the next slot is acquired. A missing slot or a
    // refused send ends the work at once, and each sender reports that in its own form.
    std::span<std::byte> slot = channel.acquire_send_buffer();
    if (slot.size() < packet_slot_size)
        return {};
    return slot.first(packet_slot_size);
}

/// The step packets of a block whose first `sent` bytes went in its start packet.
bool send_steps(channel_interface& channel, rpc_packet_type step_type, uint64_t seq_id,
                std::span<const std::byte> block, std::size_t sent)
{
    // Not entered when the start packet took the whole block, an empty one included. A result of
    // max_short_chunk + 1 bytes leaves one step, of a single byte at offset max_short_chunk.
    while (sent < block.size()) {
        std::span<std::byte> slot = acquire_slot(channel);
        if (slot.empty())
            return false;
        const std::size_t length = std::min(block.size() - sent, max_short_chunk);
        write_step(slot, step_type, seq_id, sent, block.subspan(sent, length));
        if (!channel.send_packet(slot))
            return false;
        sent += length;
    }
    return true;
}

} // namespace

std::error_code send_call_block(channel_interface& channel, uint64_t seq_id, object_handle handle,
                                std::string_view name, rpc_flags flags, std::span<const std::byte> block,
                                uint32_t reply_cell)
{
    // Refused before a slot is acquired, so nothing of the block is sent, and the cast to 32 bits
    // below cannot lose any of its length.
    if (block.size() > std::numeric_limits<uint32_t>::max())
        return make_error_code(status::block_too_large);
    std::span<std::byte> slot = acquire_slot(channel);
    if (slot.empty())
        return channel.unsent_error();
    // The start packet of a call has a chunk limit of its own, while steps use max_short_chunk;
    // send_steps is therefore told how many bytes went first.
    const std::size_t first = std::min(block.size(), max_call_start_chunk);
    write_call_start(slot, seq_id, flags, handle, name, static_cast<uint32_t>(block.size()), block.first(first),
                     reply_cell);
    // Steps follow only a start packet that was sent. An error may still come after some packets
    // have gone out, so it does not mean that the peer received nothing.
    if (!channel.send_packet(slot) || !send_steps(channel, rpc_packet_type::call_step, seq_id, block, first))
        return channel.unsent_error();
    return {};
}

std::error_code send_ret_block(channel_interface& channel, uint64_t seq_id, std::span<const std::byte> block)
{
    std::span<std::byte> slot = acquire_slot(channel);
    if (slot.empty())
        return make_error_code(status::connection_closed);
    const std::size_t first = std::min(block.size(), max_short_chunk);
    // The total is passed at its full width, so results need no 32-bit check like that for calls.
    write_ret_start(slot, seq_id, block.size(), block.first(first));
    if (!channel.send_packet(slot) || !send_steps(channel, rpc_packet_type::ret_step, seq_id, block, first))
        return make_error_code(status::connection_closed);
    return {};
}

ret_err_outcome send_ret_err(channel_interface& channel, uint64_t seq_id, int32_t code,
                             std::span<const std::byte> block)
{
    std::span<std::byte> slot = acquire_slot(channel);
    if (slot.empty())
        return ret_err_outcome::channel_closed;
    // A block that is too long is left out whole rather than cut, so the peer still gets the code
    // and never a partial block; the outcome tells the caller which of the two was sent.
    const bool fits = block.size() <= max_short_chunk;
    write_ret_err(slot, seq_id, code, fits ? block : std::span<const std::byte>{});
    if (!channel.send_packet(slot))
        return ret_err_outcome::channel_closed;
    return fits ? ret_err_outcome::sent : ret_err_outcome::sent_without_block;
}

bool send_file_ack(channel_interface& channel, uint64_t token)
{
    std::span<std::byte> slot = acquire_slot(channel);
    if (slot.empty())
        return false;
    write_file_ack(slot, token);
    // False thus stands for a refused send as well as for a slot that could not be had.
    return channel.send_packet(slot);
}

bool send_call_close(channel_interface& channel, uint64_t seq_id, rpc_flags flags, object_handle handle)
{
    std::span<std::byte> slot = acquire_slot(channel);
    if (slot.empty())
        return false;
    write_call_close(slot, seq_id, flags, handle);
    return channel.send_packet(slot);
}

} // namespace ipc_rpc::impl
