// The buffer methods a producer-streamed channel does not serve.
#include "gds_service/rpc/stream_channel_rpc_base_for_cti_streaming.h"

#include "gds_service/operation_not_supported.h"

namespace gds_service::rpc {

// Refuses the four buffer calls with the same error from not_supported() and touches no state, so
// they may come in any order. Methods that have a result wrap the error in std::unexpected; the
// other two return it directly.
std::expected<gds_ipc_interface::stream_channel_shm_info, std::error_code> stream_channel_rpc_base_for_cti_streaming::
    get_stream_open_info()
{
    return std::unexpected(not_supported());
}

std::error_code stream_channel_rpc_base_for_cti_streaming::stream_close()
{
    return not_supported();
}

std::error_code stream_channel_rpc_base_for_cti_streaming::queue_free_buffer(std::uint64_t)
{
    return not_supported();
}

std::expected<gds_ipc_interface::stream_channel_pending_buffers_result, std::error_code>
stream_channel_rpc_base_for_cti_streaming::get_pending_buffers()
{
    return std::unexpected(not_supported());
}

} // namespace gds_service::rpc
