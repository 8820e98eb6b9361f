// What a client needs for every remote call and every software register of
// the transport-layer documents, in one table, and the one check that decides
// it. The service serves every local user: a client's rights are the access
// mode it holds on the device behind the object it calls (none for the
// system and interface objects) and whether it is privileged (uid 0 or the
// service's own uid). Nothing absent from the table is allowed: a method or
// register added without a row is refused until its row says otherwise.
#pragma once

#include "gds_service/access_mode.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ipc_rpc {
class rpc_connection_client;
}

namespace gds_service::rpc {

enum class required_access : std::uint8_t {
    none,      // any connected client
    read,      // the device opened with read access or more
    write,     // the device opened with write access or more
    exclusive, // the device opened with write_exclusive access
    root,      // a client of uid 0 or of the service's own uid
};

std::string_view required_access_text(required_access access) noexcept;

struct client_rights {
    access_mode mode = access_mode::none;
    bool privileged = false;
};

/// The one check: whether `rights` satisfy `need`.
bool permits(required_access need, const client_rights& rights) noexcept;

/// The remote interfaces by the names the rows use.
namespace interface_name {
inline constexpr std::string_view system = "system";
inline constexpr std::string_view interface = "interface";
inline constexpr std::string_view device = "device";
inline constexpr std::string_view stream_channel = "stream_channel";
} // namespace interface_name

struct method_rule {
    std::string_view interface;
    std::string_view method;
    required_access access;
};

/// The transport-layer documents by the names the rows use.
namespace document_name {
inline constexpr std::string_view system = "system";
inline constexpr std::string_view interface = "interface";
inline constexpr std::string_view device = "device";
} // namespace document_name

struct register_rule {
    std::string_view document;
    std::string_view register_name;
    required_access read;
    required_access write;
};

std::span<const method_rule> method_rules() noexcept;
std::span<const register_rule> register_rules() noexcept;

/// The row of a method or register; empty when the table has none.
std::optional<required_access> method_access(std::string_view interface, std::string_view method) noexcept;
const register_rule* find_register_rule(std::string_view document, std::string_view register_name) noexcept;

/// Whether the client on `connection` is privileged: the kernel names uid 0
/// or the uid the service runs as. A connection without credentials is not.
bool is_privileged(const ipc_rpc::rpc_connection_client* connection) noexcept;

} // namespace gds_service::rpc
