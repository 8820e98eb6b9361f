// The service side of a stream channel whose data the producer receives from
// the camera itself: the service serves no buffers, so every buffer method
// answers "not supported". Holding the object is what matters.
#pragma once

#include "gds_shared/gds_ipc_interface/stream_channel_service.h"

namespace gds_service::rpc {

class stream_channel_rpc_base_for_cti_streaming : public gds_ipc_interface::stream_channel_service {
public:
    std::expected<gds_ipc_interface::stream_channel_shm_info, std::error_code> get_stream_open_info() override;
    std::error_code stream_close() override;
    std::error_code queue_free_buffer(std::uint64_t buffer) override;
    std::expected<gds_ipc_interface::stream_channel_pending_buffers_result, std::error_code> get_pending_buffers()
        override;
};

} // namespace gds_service::rpc
