// The control channel over libusb: GenCP requests go out on the control
// interface's bulk OUT endpoint and acknowledges come in on its IN endpoint,
// one synchronous transfer each. The channel claims the control interface
// for its life and borrows the opened device, which must outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>

#include "u3v_device/control_channel_base.h"

namespace libusb_wrapper {
class device;
}

namespace u3vdrv::impl {

// Claims the control interface (its failure is logged and returned) and
// builds the channel on the two endpoints. Owned by the caller.
std::expected<std::unique_ptr<control_channel_base>, std::error_code>
create_u3v_control_channel_sync(std::string_view log_id, libusb_wrapper::device& usb_device,
                                std::uint8_t control_interface_number, std::uint8_t out_endpoint_address,
                                std::uint8_t in_endpoint_address);

} // namespace u3vdrv::impl
