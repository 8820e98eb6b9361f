// The sending side of one connection endpoint, through which its caller and
// callee write packets: a free slot to write into, and the publication of a
// written slot. Implemented by the service's per-client connection and by
// the producer's client connection over their outgoing packet channel.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace ipc_rpc::impl {

class channel_interface {
public:
    virtual ~channel_interface() = default;

    /// A free slot of exactly 4096 bytes; empty when the channel is closed.
    virtual std::span<std::byte> acquire_send_buffer() = 0;
    /// Publishes a written slot; false when the channel is closed.
    virtual bool send_packet(std::span<std::byte> slot) = 0;
    /// The text that identifies the peer of this endpoint.
    virtual std::string_view peer_id() const = 0;
};

} // namespace ipc_rpc::impl
