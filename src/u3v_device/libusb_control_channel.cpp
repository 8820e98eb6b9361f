// Control channel transport: synchronous bulk transfers on the claimed
// control interface.
#include "u3v_device/libusb_control_channel.h"

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/device_interface_guard.h"
#include "gds_helper/error_code_format.h"

namespace u3vdrv::impl {

namespace {

// Carries control requests and acknowledges as blocking bulk transfers: send uses the OUT
// endpoint, receive the IN endpoint, and both return the transfer's byte count or its error.
// Neither looks into the packets. The factory claims the interface and moves the guard into the
// channel, which then holds the claim until it is destroyed.
class libusb_control_channel final : public control_channel_base {
public:
    libusb_control_channel(std::string_view log_id, libusb_wrapper::device& usb_device,
                           libusb_wrapper::device_interface_guard claimed, std::uint8_t out_endpoint,
                           std::uint8_t in_endpoint)
        : control_channel_base(log_id),
          usb_device_(usb_device),
          control_interface_(std::move(claimed)),
          out_endpoint_(out_endpoint),
          in_endpoint_(in_endpoint)
    {
    }

private:
    // A short send is not detected: only the transfer's success counts.
    expected<std::size_t> send(std::span<const std::uint8_t> request, unsigned timeout_ms) override
    {
        return usb_device_.bulk_transfer_out(out_endpoint_, request, timeout_ms);
    }

    expected<std::size_t> receive(std::span<std::uint8_t> buffer, unsigned timeout_ms) override
    {
        // A bulk IN transfer ends at a short packet, so the count can be below buffer.size();
        // bytes beyond the count are not part of the acknowledge.
        return usb_device_.bulk_transfer_in(in_endpoint_, buffer, timeout_ms);
    }

    // Must be the device the interface was claimed on, because libusb ties a claim to the handle
    // that made it.
    libusb_wrapper::device& usb_device_;
    libusb_wrapper::device_interface_guard control_interface_;
    std::uint8_t out_endpoint_;
    std::uint8_t in_endpoint_;
};

} // namespace

std::expected<std::unique_ptr<control_channel_base>, std::error_code>
create_u3v_control_channel_sync(std::string_view log_id, libusb_wrapper::device& usb_device,
                                std::uint8_t control_interface_number, std::uint8_t out_endpoint_address,
                                std::uint8_t in_endpoint_address)
{
    // Comes before construction, since libusb needs the interface claimed before any transfer on
    // its endpoints.
    auto claimed = usb_device.claim_interface(control_interface_number);
    if (!claimed) {
        // No channel exists yet, so the log id passed in is what identifies the camera in this
        // message.
        GDS_LOG_LIMITED(gds_helper::log::level::error, gds_helper::log::channel::def,
                        "{} Failed to claim U3V control interface. Err: {}", log_id,
                        claimed.error());
        return std::unexpected(claimed.error());
    }
    return std::make_unique<libusb_control_channel>(log_id, usb_device, std::move(*claimed), out_endpoint_address,
                                                    in_endpoint_address);
}

} // namespace u3vdrv::impl
