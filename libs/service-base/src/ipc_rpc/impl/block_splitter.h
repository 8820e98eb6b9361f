// Sends a parameter or result block that may not fit into one slot as a
// start packet and as many step packets as needed, each in a slot of its
// own; and sends the single ret_err and call_close packets.
#pragma once

#include "ipc_rpc/impl/channel_interface.h"
#include "ipc_rpc/rpc_types.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace ipc_rpc::impl {

/// call_start plus call_steps. RPC code 42 as soon as a slot cannot be
/// acquired or a send is refused (the channel is closed); RPC code 40 for a
/// block whose length does not fit the packet's 32-bit total. `reply_cell`
/// as for write_call_start.
std::error_code send_call_block(channel_interface& channel, uint64_t seq_id, object_handle handle,
                                std::string_view name, rpc_flags flags, std::span<const std::byte> block,
                                uint32_t reply_cell = 0);
/// ret_start plus ret_steps; RPC code 42 when the channel is closed.
std::error_code send_ret_block(channel_interface& channel, uint64_t seq_id, std::span<const std::byte> block);

enum class ret_err_outcome {
    sent,
    sent_without_block, // the block did not fit into one slot and was dropped
    channel_closed,
};
/// One ret_err; never split.
ret_err_outcome send_ret_err(channel_interface& channel, uint64_t seq_id, int32_t code,
                             std::span<const std::byte> block);

/// One file_ack; false when the channel is closed.
bool send_file_ack(channel_interface& channel, uint64_t token);

/// One call_close; false when the channel is closed.
bool send_call_close(channel_interface& channel, uint64_t seq_id, rpc_flags flags, object_handle handle);

} // namespace ipc_rpc::impl
