// Writing the handshake packets and sending them on the control socket.
#include "ipc_rpc/impl/announce_packets.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ipc_rpc::impl {
namespace {

constexpr rpc_flags announce_flags = rpc_flag_no_reply;

void copy_into_field(char (&field)[announce_name_size], std::string_view text) noexcept
{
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
    field = field.first(std::min(field.size(), announce_name_size));
    const auto end = std::find(field.begin(), field.end(), std::byte{0});
    return {reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(end - field.begin())};
}

std::error_code send_control_packet(int socket_fd, std::span<const std::byte> packet) noexcept
{
    if (socket_fd < 0)
        return {EBADF, std::system_category()};
    while (!packet.empty()) {
        const ssize_t sent = ::send(socket_fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            packet = packet.subspan(static_cast<std::size_t>(sent));
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return {error, std::system_category()};
        pollfd writable{socket_fd, POLLOUT, 0};
        while (::poll(&writable, 1, -1) < 0 && errno == EINTR) {
        }
    }
    return {};
}

} // namespace ipc_rpc::impl

namespace ipc_rpc::impl {
namespace {

bool is_uuid_text(std::string_view text) noexcept
{
    constexpr std::size_t uuid_length = 36;
    if (text.size() != uuid_length)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen_place ? c != '-' : !hex)
            return false;
    }
    return true;
}

} // namespace

bool is_connection_object_name(std::string_view name, std::string_view base, std::string_view suffix) noexcept
{
    if (!name.starts_with('/'))
        return false;
    name.remove_prefix(1);
    if (!name.starts_with(base))
        return false;
    name.remove_prefix(base.size());
    if (!name.starts_with('_'))
        return false;
    name.remove_prefix(1);
    if (!name.starts_with(suffix))
        return false;
    name.remove_prefix(suffix.size());
    if (!name.starts_with('_'))
        return false;
    name.remove_prefix(1);
    return is_uuid_text(name);
}

} // namespace ipc_rpc::impl
