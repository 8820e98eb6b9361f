// Writing the packets of the control socket.
#include "ipc_rpc/impl/announce_packets.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <cstring>

namespace ipc_rpc::impl {
namespace {

// Builds the control socket's packets as byte arrays and turns text received in them back into
// strings. Each make function starts from a zeroed packet, fills the header and its fields and
// copies the whole out, so the unused tail of a name goes out as zeros.
constexpr rpc_flags announce_flags = rpc_flag_no_reply;

void copy_into_field(char (&field)[announce_name_size], std::string_view text) noexcept
{
    // Writes no terminating zero: a text of exactly 128 bytes fills the field, and a shorter one
    // ends at the zeros already there.
    std::memcpy(field, text.data(), std::min(text.size(), announce_name_size));
}

template <class Packet>
std::array<std::byte, sizeof(Packet)> to_bytes(const Packet& packet) noexcept
{
    std::array<std::byte, sizeof(Packet)> bytes{};
    std::memcpy(bytes.data(), &packet, sizeof(Packet));
    return bytes;
}

} // namespace

service_announce_bytes make_service_announce(std::string_view to_client, std::string_view from_client)
{
    // Tested before any copy, because copy_into_field would cut a longer name silently. A name of
    // exactly 128 bytes still passes.
    if (to_client.size() > announce_name_size || from_client.size() > announce_name_size)
        throw std::system_error(ENAMETOOLONG, std::system_category(), "Shared memory name too long for the announce");
    service_announce_packet packet{};
    packet.header.type_and_flags = rpc_packet_header::pack(rpc_packet_type::service_announce, announce_flags);
    packet.header.packet_size = sizeof(service_announce_packet);
    packet.header.seq_id = 0;
    copy_into_field(packet.to_client, to_client);
    copy_into_field(packet.from_client, from_client);
    return to_bytes(packet);
}

client_announce_bytes make_client_announce(std::string_view client_id)
{
    client_announce_packet packet{};
    packet.header.type_and_flags = rpc_packet_header::pack(rpc_packet_type::client_announce, announce_flags);
    packet.header.packet_size = sizeof(client_announce_packet);
    packet.header.seq_id = 0;
    copy_into_field(packet.client_id, client_id);
    return to_bytes(packet);
}

std::string announce_field_text(std::span<const std::byte> field)
{
    // Bounds the search to one field even if the span runs on. Without a zero byte, the end of the
    // field ends the text, which is then the full 128 bytes.
    field = field.first(std::min(field.size(), announce_name_size));
    const auto end = std::find(field.begin(), field.end(), std::byte{0});
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

std::string printable_peer_text(std::string_view text)
{
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        // Taken as unsigned because plain char may be signed: bytes from 0x80 up would then be
        // negative and count as control bytes. As it is, they pass unchanged, so UTF-8 text stays
        // readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\' || c == '\'') {
            constexpr char digits[] = "0123456789abcdef";
            printable += "\\x";
            // High digit first: a line feed, 0x0a, gives digits 0 and a, so one byte becomes the
            // four characters \x0a.
            printable += digits[byte >> 4];
            printable += digits[byte & 0xf];
        } else {
            printable += c;
        }
    }
    return printable;
}

object_handover_bytes make_object_handover(uint64_t token)
{
    object_handover_packet packet{};
    // Composed by hand with the kind in the low byte and the flags above it: flags 1 and kind 9
    // give 0x0109.
    packet.header.type_and_flags = (rpc_flags{announce_flags} << 8) | object_handover_type;
    packet.header.packet_size = sizeof(object_handover_packet);
    packet.header.seq_id = 0;
    packet.token = token;
    return to_bytes(packet);
}

} // namespace ipc_rpc::impl
