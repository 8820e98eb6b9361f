// The producer's send path with its packet trace.
#include "ipc_rpc/impl/client_ipc_instance.h"

#include "gds_helper/log/log.h"
#include "ipc_rpc/impl/rpc_packet.h"

#include <cstring>

namespace ipc_rpc::impl {

bool client_ipc_instance::send_packet(std::span<std::byte> slot)
{
    // A slot too short for a header is sent without a trace line.
    if (slot.size() >= sizeof(rpc_packet_header)) {
        rpc_packet_header header{};
        // Copied out, as the slot is raw bytes, and read before the push: once published, the slot
        // belongs to the channel and may be reused.
        std::memcpy(&header, slot.data(), sizeof header);
        GDS_LOG(gds_helper::log::level::trace, gds_helper::log::channel::ipc,
                "{}, Packet sent type={:10}, id={:4}, len={:5}", "clt-ipc-send", packet_type_name(header.type()),
                header.seq_id, header.packet_size);
    }
    return connection_endpoint::send_packet(slot);
}

} // namespace ipc_rpc::impl
