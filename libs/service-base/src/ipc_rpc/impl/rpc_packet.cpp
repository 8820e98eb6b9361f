// Names of the packet kinds.
#include "ipc_rpc/impl/rpc_packet.h"

namespace ipc_rpc::impl {

// Returns views of string literals, so they stay valid after the packet is gone.
std::string_view packet_type_name(uint8_t type) noexcept
{
    switch (type) {
    case 1: return "service_announce";
    case 2: return "client_announce";
    case 3: return "call_close";
    case 4: return "call_start";
    case 5: return "call_step";
    case 6: return "ret_start";
    case 7: return "ret_step";
    case 8: return "ret_err";
    // No rpc_packet_type enumerator has this value; the switch takes raw numbers.
    case 9: return "object_handover";
    case 10: return "ret_file";
    case 11: return "file_ack";
    // Catches 0 and 12 to 255, so callers need no range check.
    default: return "invalid";
    }
}

} // namespace ipc_rpc::impl
