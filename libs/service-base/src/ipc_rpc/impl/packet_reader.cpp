// Single-fetch reads of received packets.
#include "ipc_rpc/impl/packet_reader.h"

#include "ipc_rpc/rpc_error_category.h"

#include <cstring>

namespace ipc_rpc::impl {
namespace {

// Turns raw slot bytes into checked fields in two stages: read_packet validates the header and
// cuts the slot down to the packet's size, then the reader of the packet's kind copies its fixed
// part and returns the rest as a chunk. Chunks are views into the slot, not copies, so they must
// be used before the slot is given up.
template <class Packet>
bool copy_head(std::span<const std::byte> packet, Packet& head) noexcept
{
    if (packet.size() < sizeof(Packet))
        return false;
    // Copying into a local gives the fields proper alignment and values that no longer change.
    std::memcpy(&head, packet.data(), sizeof(Packet));
    return true;
}

std::unexpected<std::error_code> bad_packet() noexcept
{
    return std::unexpected(make_error_code(status::bad_packet));
}

} // namespace

std::expected<received_packet, packet_fault> read_packet(std::span<const std::byte> slot) noexcept
{
    rpc_packet_header header{};
    if (!copy_head(slot, header))
        return std::unexpected(packet_fault::too_small);
    // For a slot of 100 bytes, a packet_size of 120 is refused and one of 40 yields the first 40
    // bytes. A size below the header's own passes here and fails in the kind reader.
    if (header.packet_size > slot.size())
        return std::unexpected(packet_fault::packet_size_too_large);
    return received_packet{header, slot.first(header.packet_size)};
}

std::expected<call_start_fields, std::error_code> read_call_start(std::span<const std::byte> packet) noexcept
{
    call_start_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    call_start_fields fields{};
    fields.seq_id = head.header.seq_id;
    fields.flags = head.header.flags();
    fields.handle = head.handle;
    fields.total = head.total;
    fields.reply_cell = head.reply_cell;
    std::memcpy(fields.name_bytes, head.name, function_name_size);
    // The length is measured on the local copy. A name that fills all 64 bytes has no NUL and gets
    // length 64, so name() never relies on a terminator.
    fields.name_length = strnlen(head.name, function_name_size);
    fields.chunk = packet.subspan(call_header_size);
    return fields;
}

std::expected<step_fields, std::error_code> read_step(std::span<const std::byte> packet) noexcept
{
    call_step_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    // Only the length is checked; the offset is returned as the peer sent it.
    return step_fields{head.header.seq_id, head.offset, packet.subspan(short_header_size)};
}

std::expected<ret_start_fields, std::error_code> read_ret_start(std::span<const std::byte> packet) noexcept
{
    ret_start_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    return ret_start_fields{head.header.seq_id, head.total, packet.subspan(short_header_size)};
}

std::expected<ret_err_fields, std::error_code> read_ret_err(std::span<const std::byte> packet) noexcept
{
    ret_err_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    return ret_err_fields{head.header.seq_id, head.code, packet.subspan(short_header_size)};
}

std::expected<call_close_fields, std::error_code> read_call_close(std::span<const std::byte> packet) noexcept
{
    call_close_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    return call_close_fields{head.header.seq_id, head.header.flags(), head.handle};
}

std::expected<ret_file_fields, std::error_code> read_ret_file(std::span<const std::byte> packet) noexcept
{
    ret_file_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    return ret_file_fields{head.header.seq_id, head.total, head.token};
}

std::expected<uint64_t, std::error_code> read_file_ack(std::span<const std::byte> packet) noexcept
{
    file_ack_packet head{};
    if (!copy_head(packet, head))
        return bad_packet();
    return head.token;
}

} // namespace ipc_rpc::impl
