// The event channel over libusb: claims the camera's event interface and
// keeps bulk transfers queued on its event endpoint. The channel borrows the
// register-access device and the opened USB device; both outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>

#include "u3v_device/event_channel_base.h"

namespace libusb_wrapper {
class device;
}

namespace u3vdrv::impl::libusb {

// Claims the event interface (a claim failure is returned as is) and builds
// the channel; the caller starts it.
std::expected<std::shared_ptr<event_channel_base>, std::error_code>
create_event_channel(u3v_device_interface& device, std::uint64_t eirm_address,
                     event_channel_base::event_callback callback, libusb_wrapper::device& usb_device,
                     std::uint8_t event_interface_number, std::uint8_t event_endpoint_address);

} // namespace u3vdrv::impl::libusb
