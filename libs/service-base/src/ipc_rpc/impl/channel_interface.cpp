// The reply written at once, for channels that do not queue.
#include "ipc_rpc/impl/channel_interface.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "ipc_rpc/impl/block_splitter.h"

namespace ipc_rpc::impl {

void channel_interface::send_reply(uint64_t seq_id, int32_t code, std::vector<std::byte> block, uint32_t)
{
    // The result of the send is dropped on purpose: a channel that closes midway ends the reply
    // silently, and there is nobody left to tell.
    if (code == 0) {
        (void)send_ret_block(*this, seq_id, block);
        return;
    }
    // Only the outcome that lost the block is logged; the peer still gets the code.
    if (send_ret_err(*this, seq_id, code, block) == ret_err_outcome::sent_without_block)
        GDS_LOG_LIMITED(gds_helper::log::level::info, gds_helper::log::channel::ipc,
                        "send_ret_err_packet. Error returned with too large param_out_block: seq_id={}, len={}", seq_id,
                        block.size());
}

} // namespace ipc_rpc::impl
