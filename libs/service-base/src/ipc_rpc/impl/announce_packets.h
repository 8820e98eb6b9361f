// The two packets of the control-socket handshake. The service announces the
// names of the two shared-memory objects it created for the connection; the
// client answers with a free-text id of itself. Both are little-endian, start
// with the common 16-byte header (flag bit 0: no reply wanted) and never
// travel through the shared-memory channels.
#pragma once

#include "ipc_rpc/impl/rpc_packet.h"

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace ipc_rpc::impl {

inline constexpr std::size_t announce_name_size = 128;

struct service_announce_packet {
    rpc_packet_header header;
    char to_client[announce_name_size];   // the object that carries service -> client ("send")
    char from_client[announce_name_size]; // the object that carries client -> service ("recv")
};

struct client_announce_packet {
    rpc_packet_header header;
    char client_id[announce_name_size];
};

static_assert(sizeof(service_announce_packet) == 272);
static_assert(offsetof(service_announce_packet, to_client) == 16);
static_assert(offsetof(service_announce_packet, from_client) == 144);
static_assert(sizeof(client_announce_packet) == 144);
static_assert(offsetof(client_announce_packet, client_id) == 16);

using service_announce_bytes = std::array<std::byte, sizeof(service_announce_packet)>;
using client_announce_bytes = std::array<std::byte, sizeof(client_announce_packet)>;

/// Kind 1, flags 1, size 272, sequence 0, both names zero-padded. A name
/// that does not fit its 128-byte field is refused with ENAMETOOLONG
/// (std::system_error): cut, it would name another object.
service_announce_bytes make_service_announce(std::string_view to_client, std::string_view from_client);

/// Kind 2, flags 1, size 144, sequence 0; an id longer than 128 bytes is cut
/// to its first 128 (the reader takes a field without terminating zero).
client_announce_bytes make_client_announce(std::string_view client_id);

/// The text of a 128-byte name field up to its first zero byte.
std::string announce_field_text(std::span<const std::byte> field);

/// Sends a whole handshake packet on a blocking or non-blocking socket
/// without raising SIGPIPE; a full socket is waited for without limit.
std::error_code send_control_packet(int socket_fd, std::span<const std::byte> packet) noexcept;

} // namespace ipc_rpc::impl

namespace ipc_rpc::impl {

/// Whether `name` has the form of a connection object this service creates:
/// "/{base}_{suffix}_{uuid}" with a 36-character UUID text. The client opens
/// and then removes the announced names, so it accepts no other name.
bool is_connection_object_name(std::string_view name, std::string_view base, std::string_view suffix) noexcept;

} // namespace ipc_rpc::impl
