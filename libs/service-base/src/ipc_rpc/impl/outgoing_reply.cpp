// Packet-by-packet writing of a reply.
#include "ipc_rpc/impl/outgoing_reply.h"

#include "ipc_rpc/impl/packet_writer.h"

#include <algorithm>

namespace ipc_rpc::impl {

// Sends a reply as a small state machine: the first write picks the packet kind, and later writes
// continue the block from sent_, so a block of two and a half chunks takes one ret_start and two
// ret_steps.
bool outgoing_reply::fits_one_packet() const noexcept
{
    // A ret_err is never split: it carries its block only when that fits.
    return !started_ && (code_ != 0 || block_.size() <= max_short_chunk);
}

bool outgoing_reply::write_next(std::span<std::byte> slot)
{
    if (!started_) {
        started_ = true;
        if (file_.token != 0) {
            write_ret_file(slot, seq_id_, file_.total, file_.token);
            return true;
        }
        if (code_ != 0) {
            const bool fits = block_.size() <= max_short_chunk;
            write_ret_err(slot, seq_id_, code_, fits ? std::span<const std::byte>(block_) : std::span<const std::byte>{});
            // Counts the whole block as sent even when it was left out, so complete() turns true
            // and remaining() drops to 0.
            sent_ = block_.size();
            return true;
        }
        const std::size_t first = std::min(block_.size(), max_short_chunk);
        write_ret_start(slot, seq_id_, block_.size(), std::span<const std::byte>(block_).first(first));
        sent_ = first;
        // An empty block is complete already after this one ret_start.
        return complete();
    }
    const std::size_t length = std::min(block_.size() - sent_, max_short_chunk);
    write_step(slot, rpc_packet_type::ret_step, seq_id_, sent_, std::span<const std::byte>(block_).subspan(sent_, length));
    sent_ += length;
    return complete();
}

} // namespace ipc_rpc::impl
