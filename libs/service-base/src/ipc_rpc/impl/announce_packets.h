// The packets of the control socket. In the handshake the service announces
// the two shared-memory objects it created for the connection (their
// descriptors travel with the packet, the names are labels for logs) and the
// client answers with a free-text id of itself. Later the service may hand
// the client further objects, one descriptor per object_handover packet,
// each named by a token the client learns from a call result. All are
// little-endian, start with the common 16-byte header (flag bit 0: no reply
// wanted) and never travel through the shared-memory channels.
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

/// Kind 9, control socket only: one descriptor travels with it.
inline constexpr uint8_t object_handover_type = 9;

struct object_handover_packet {
    rpc_packet_header header;
    uint64_t token;
};

static_assert(sizeof(object_handover_packet) == 24);
static_assert(sizeof(service_announce_packet) == 272);
static_assert(offsetof(service_announce_packet, to_client) == 16);
static_assert(offsetof(service_announce_packet, from_client) == 144);
static_assert(sizeof(client_announce_packet) == 144);
static_assert(offsetof(client_announce_packet, client_id) == 16);

using service_announce_bytes = std::array<std::byte, sizeof(service_announce_packet)>;
using client_announce_bytes = std::array<std::byte, sizeof(client_announce_packet)>;
using object_handover_bytes = std::array<std::byte, sizeof(object_handover_packet)>;

/// Kind 1, flags 1, size 272, sequence 0, both names zero-padded. A name
/// that does not fit its 128-byte field is refused with ENAMETOOLONG
/// (std::system_error): cut, it would name another object.
service_announce_bytes make_service_announce(std::string_view to_client, std::string_view from_client);

/// Kind 2, flags 1, size 144, sequence 0; an id longer than 128 bytes is cut
/// to its first 128 (the reader takes a field without terminating zero).
client_announce_bytes make_client_announce(std::string_view client_id);

/// The text of a 128-byte name field up to its first zero byte.
std::string announce_field_text(std::span<const std::byte> field);

/// A peer-chosen text made safe to show in a log line or to other clients:
/// control bytes, DEL, the backslash and the quote become \xNN, so a line
/// feed in a client id can neither forge a log line nor pass for another text.
std::string printable_peer_text(std::string_view text);

/// Kind 9, flags 1, size 24, sequence 0, the token.
object_handover_bytes make_object_handover(uint64_t token);

} // namespace ipc_rpc::impl

