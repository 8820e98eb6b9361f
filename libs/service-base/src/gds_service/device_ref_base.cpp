// The transport-independent part of a device reference.
#include "gds_service/device_ref_base.h"

namespace gds_service {

void device_ref_base::notify_device_lost()
{
    {
        std::lock_guard lock(mutex_);
        gone_ = true;
    }
    // Outside the device's mutex: a listener may query the device.
    device_lost_listeners_.notify();
}

bool device_ref_base::is_device_lost() const
{
    std::lock_guard lock(mutex_);
    return gone_;
}

access_mode device_ref_base::get_access_mode() const
{
    std::lock_guard lock(mutex_);
    return access_mode_;
}

std::string device_ref_base::get_access_owner_name() const
{
    std::lock_guard lock(mutex_);
    return access_owner_name_;
}

std::string device_ref_base::get_stream_channel_owner_name() const
{
    std::lock_guard lock(mutex_);
    return stream_channel_owner_name_;
}

} // namespace gds_service
