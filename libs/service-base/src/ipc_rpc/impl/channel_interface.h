// The sending side of one connection endpoint, through which its caller and
// callee write packets: a free slot to write into, and the publication of a
// written slot. Implemented by the service's per-client connection and by
// the producer's client connection over their outgoing packet channel.
//
// Replies of the callee go through send_reply, which by default writes them
// at once (waiting for slots); the connection endpoint queues them instead,
// so that a peer that does not read never holds the thread that replies.
#pragma once

#include "ipc_rpc/rpc_error_category.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace ipc_rpc::impl {

class channel_interface {
public:
    virtual ~channel_interface() = default;

    /// A free slot of exactly 4096 bytes; empty when the channel is closed
    /// (or, on a channel whose wait for a slot is bounded, the bound passed).
    virtual std::span<std::byte> acquire_send_buffer() = 0;
    /// Why a call's packet could not go: the channel closed (42) unless the
    /// channel says otherwise.
    virtual std::error_code unsent_error() const { return make_error_code(status::connection_closed); }
    /// Publishes a written slot; false when the channel is closed.
    virtual bool send_packet(std::span<std::byte> slot) = 0;
    /// The text that identifies the peer of this endpoint.
    virtual std::string_view peer_id() const = 0;
    /// Sends the reply to call `seq_id`: its result block for code 0, else a
    /// ret_err with the block when it fits into one packet. A closed channel
    /// ends the reply silently. `reply_cell` is what the call named (0: none,
    /// else 1 + a reply cell of this channel, unchecked); a channel that
    /// does not hand replies over in cells ignores it.
    virtual void send_reply(uint64_t seq_id, int32_t code, std::vector<std::byte> block, uint32_t reply_cell);
    /// The peer acknowledged the result file handed over under `token`.
    /// Channels that hand over no files ignore it.
    virtual void release_handed_file(uint64_t /*token*/) {}
};

} // namespace ipc_rpc::impl
