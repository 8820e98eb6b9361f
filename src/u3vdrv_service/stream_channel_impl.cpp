// The stream channel's lifetime is its owner's hold.
#include "u3vdrv_service/stream_channel_impl.h"

#include "u3vdrv_service/device_impl.h"

namespace u3vdrv_service {

stream_channel_impl::stream_channel_impl(std::shared_ptr<device_impl> device) : device_(std::move(device)) {}

stream_channel_impl::~stream_channel_impl()
{
    device_->stream_channel_released();
}

gds_service::access_mode stream_channel_impl::client_access_mode() const
{
    return device_->client_access_mode();
}

} // namespace u3vdrv_service
