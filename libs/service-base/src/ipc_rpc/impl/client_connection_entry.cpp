// Handing objects to the client of one connection.
#include "ipc_rpc/impl/client_connection_entry.h"

#include "ipc_rpc/impl/announce_packets.h"

#include <cerrno>

namespace ipc_rpc::impl {

std::expected<uint64_t, std::error_code> client_connection_entry::hand_over(int descriptor)
{
    if (descriptor < 0)
        return std::unexpected(std::error_code(EBADF, std::system_category()));
    if (!control_sender_ || outgoing().is_closed())
        return std::unexpected(std::make_error_code(std::errc::connection_aborted));
    const uint64_t token = next_token_.fetch_add(1, std::memory_order_relaxed);
    const object_handover_bytes packet = make_object_handover(token);
    const int descriptors[] = {descriptor};
    if (std::error_code failed = control_sender_(packet, descriptors))
        return std::unexpected(failed);
    return token;
}

} // namespace ipc_rpc::impl
