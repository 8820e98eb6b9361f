// Packet headers and chunks written into slots.
#include "ipc_rpc/impl/packet_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ipc_rpc::impl {
namespace {

// Builds each packet as a zeroed local struct, fills in its header and fields, and copies it into
// the slot with any chunk directly behind it. The size stored in the header is the fixed part plus
// the chunk, the same sum that write_packet returns. Nothing here splits a block or signals the
// peer; callers choose chunks that fit the slot.
rpc_packet_header make_header(rpc_packet_type type, rpc_flags flags, std::size_t size, uint64_t seq_id)
{
    rpc_packet_header header{};
    header.type_and_flags = rpc_packet_header::pack(type, flags);
    header.packet_size = static_cast<uint32_t>(size);
    header.seq_id = seq_id;
    return header;
}

template <class Packet>
std::size_t write_packet(std::span<std::byte> slot, const Packet& head, std::span<const std::byte> chunk)
{
    // The caller must guarantee the room, since the assert disappears in builds with NDEBUG.
    assert(slot.size() >= sizeof(Packet) + chunk.size());
    std::memcpy(slot.data(), &head, sizeof(Packet));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!chunk.empty())
        std::memcpy(slot.data() + sizeof(Packet), chunk.data(), chunk.size());
    return sizeof(Packet) + chunk.size();
}

} // namespace

std::size_t write_call_close(std::span<std::byte> slot, uint64_t seq_id, rpc_flags flags, object_handle handle)
{
    call_close_packet packet{};
    packet.header = make_header(rpc_packet_type::call_close, flags, sizeof packet, seq_id);
    packet.handle = handle;
    return write_packet(slot, packet, {});
}

std::size_t write_call_start(std::span<std::byte> slot, uint64_t seq_id, rpc_flags flags, object_handle handle,
                             std::string_view name, uint32_t total, std::span<const std::byte> chunk,
                             uint32_t reply_cell)
{
    call_start_packet packet{};
    packet.reply_cell = reply_cell;
    packet.header = make_header(rpc_packet_type::call_start, flags, sizeof packet + chunk.size(), seq_id);
    packet.total = total;
    packet.handle = handle;
    // The struct was zeroed, so a name of 4 bytes is followed by NULs up to the field's end. A
    // longer name is cut at function_name_size, and one that fills the field has no NUL, which
    // read_call_start allows for.
    std::memcpy(packet.name, name.data(), std::min(name.size(), function_name_size));
    return write_packet(slot, packet, chunk);
}

std::size_t write_step(std::span<std::byte> slot, rpc_packet_type type, uint64_t seq_id, uint64_t offset,
                       std::span<const std::byte> chunk)
{
    // The type passed in is all that tells the two kinds apart.
    call_step_packet packet{}; // call_step and ret_step share their layout
    packet.header = make_header(type, 0, sizeof packet + chunk.size(), seq_id);
    packet.offset = offset;
    return write_packet(slot, packet, chunk);
}

std::size_t write_ret_start(std::span<std::byte> slot, uint64_t seq_id, uint64_t total,
                            std::span<const std::byte> chunk)
{
    ret_start_packet packet{};
    packet.header = make_header(rpc_packet_type::ret_start, 0, sizeof packet + chunk.size(), seq_id);
    packet.total = total;
    return write_packet(slot, packet, chunk);
}

std::size_t write_ret_err(std::span<std::byte> slot, uint64_t seq_id, int32_t code, std::span<const std::byte> block)
{
    ret_err_packet packet{};
    packet.header = make_header(rpc_packet_type::ret_err, 0, sizeof packet + block.size(), seq_id);
    packet.code = code;
    return write_packet(slot, packet, block);
}

std::size_t write_ret_file(std::span<std::byte> slot, uint64_t seq_id, uint64_t total, uint64_t token)
{
    ret_file_packet packet{};
    packet.header = make_header(rpc_packet_type::ret_file, 0, sizeof packet, seq_id);
    packet.total = total;
    packet.token = token;
    return write_packet(slot, packet, {});
}

std::size_t write_file_ack(std::span<std::byte> slot, uint64_t token)
{
    file_ack_packet packet{};
    // An acknowledgement belongs to no call, so its seq_id is 0 and the token alone says which
    // file is meant.
    packet.header = make_header(rpc_packet_type::file_ack, rpc_flag_no_reply, sizeof packet, 0);
    packet.token = token;
    return write_packet(slot, packet, {});
}

} // namespace ipc_rpc::impl
