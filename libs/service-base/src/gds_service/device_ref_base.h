// A camera as the service's clients see it: whether it is still there, which
// client holds write access and which one owns its stream channel, and the
// listeners that learn when it is lost. The transport-specific reference
// (u3vdrv::u3v_device_ref) derives from it.
//
// Shared: discovery holds it while the camera is on the bus, the objects of
// every client that opened the camera hold it as long as they live. All
// members may be called from any thread; the fields are guarded by one mutex,
// which lies below the adapter's mutex in the lock order.
#pragma once

#include <mutex>
#include <string>

#include "gds_service/access_mode.h"
#include "gds_service/listener_list.h"

namespace gds_service {

class device_ref_base {
public:
    device_ref_base() = default;
    virtual ~device_ref_base() = default;
    device_ref_base(const device_ref_base&) = delete;
    device_ref_base& operator=(const device_ref_base&) = delete;

    // Marks the device gone, then tells the device-lost listeners. From then
    // on the device is refused to every client.
    void notify_device_lost();
    bool is_device_lost() const;

    access_mode get_access_mode() const;
    // Empty when no client has write access.
    std::string get_access_owner_name() const;
    // Empty when no client owns the stream channel.
    std::string get_stream_channel_owner_name() const;

    listener_list& device_lost_listeners() noexcept { return device_lost_listeners_; }

protected:
    // For derived classes that read the state together with their own fields.
    bool is_device_lost_locked() const noexcept { return gone_; }
    access_mode access_mode_locked() const noexcept { return access_mode_; }

    mutable std::mutex mutex_;

private:
    bool gone_ = false;
    access_mode access_mode_ = access_mode::none;
    std::string access_owner_name_;
    std::string stream_channel_owner_name_;
    listener_list device_lost_listeners_;
};

} // namespace gds_service
