// A client's hold on a camera's stream channel: while the client holds the
// object's handle it owns the stream channel; releasing it ends the
// ownership. Keeps the client's device object alive meanwhile.
#pragma once

#include "gds_service/rpc/client_access_source.h"
#include "gds_service/rpc/stream_channel_rpc_base_for_cti_streaming.h"

#include <memory>

namespace u3vdrv_service {

class device_impl;

class stream_channel_impl final : public gds_service::rpc::stream_channel_rpc_base_for_cti_streaming,
                                  public gds_service::rpc::client_access_source {
public:
    /// The device object's client must own the stream channel already.
    explicit stream_channel_impl(std::shared_ptr<device_impl> device);
    /// Gives the ownership back.
    ~stream_channel_impl() override;
    stream_channel_impl(const stream_channel_impl&) = delete;
    stream_channel_impl& operator=(const stream_channel_impl&) = delete;

    /// The owner's mode on the camera.
    gds_service::access_mode client_access_mode() const override;

private:
    std::shared_ptr<device_impl> device_;
};

} // namespace u3vdrv_service
