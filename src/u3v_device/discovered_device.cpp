// Device records of an adapter: made from a discovery candidate, marked lost
// when the camera goes.
#include "u3v_device/discovered_device.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "libusb_wrapper/device.h"
#include "u3v_device/libusb_u3v_device.h"
#include "u3v_device/u3v_device_ref.h"

namespace u3vdrv {

std::optional<discovered_device> discovered_device::create(const device_candidate& candidate)
{
    if (!candidate.device || candidate.device->native_handle() == nullptr)
        return std::nullopt;
    // The camera takes the open handle over; on failure it is closed here.
    auto opened = impl::libusb::libusb_u3v_device::open(std::move(*candidate.device));
    if (!opened)
        return std::nullopt;
    auto reference = u3v_device_ref::create(std::move(*opened));
    if (!reference)
        return std::nullopt;
    return discovered_device(std::move(*reference));
}

discovered_device::discovered_device(std::shared_ptr<u3v_device_ref> device_ref)
    : id_(device_ref->get_id()), location_(device_ref->get_usb_location_name()), device_ref_(std::move(device_ref))
{
}

void discovered_device::mark_lost()
{
    lost_ = true;
    device_ref_->notify_device_lost();
}

std::error_code discovered_device::install_driver() const
{
    // Limited: any client may ask for it, once per call.
    GDS_LOG_LIMITED(gds_helper::log::level::warn, gds_helper::log::channel::def, "Installing returned err: {}",
                    "Device already has a compatible driver.");
    return std::make_error_code(std::errc::device_or_resource_busy);
}

} // namespace u3vdrv
