// The remote stream-channel object as both programs see it: holding its
// handle holds the camera's stream channel. Virtual operations after the
// destructor are the remote methods in table order.
#pragma once

#include <cstdint>
#include <expected>
#include <system_error>

#include "gds_shared/gds_ipc_interface/service_records.h"

namespace gds_ipc_interface {

class stream_channel_service {
public:
    virtual ~stream_channel_service() = default;

    virtual std::expected<stream_channel_shm_info, std::error_code> get_stream_open_info() = 0;
    virtual std::error_code stream_close() = 0;
    virtual std::error_code queue_free_buffer(std::uint64_t buffer) = 0;
    virtual std::expected<stream_channel_pending_buffers_result, std::error_code> get_pending_buffers() = 0;
};

} // namespace gds_ipc_interface
