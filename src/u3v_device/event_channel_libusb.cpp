// Event channel transport: the claimed event interface and its bulk queue.
#include "u3v_device/event_channel_libusb.h"

#include "libusb_wrapper/bulk_queue.h"
#include "libusb_wrapper/device.h"
#include "libusb_wrapper/device_interface_guard.h"

namespace u3vdrv::impl::libusb {

namespace {

// Receives a camera's events by keeping a bulk queue on a claimed interface: each packet the queue
// delivers goes through the constructor's lambda to the base class's handle_event_packet. The base
// class reaches the queue through the start_queue and stop_queue overrides. create_event_channel
// claims the interface first and moves the guard into the object, so no channel exists without a
// claim.
class event_channel_libusb final : public event_channel_base {
public:
    event_channel_libusb(u3v_device_interface& device, std::uint64_t eirm_address, event_callback callback,
                         libusb_wrapper::device& usb_device, libusb_wrapper::device_interface_guard claimed,
                         std::uint8_t event_endpoint_address)
        : event_channel_base(device, eirm_address, std::move(callback)),
          event_interface_(std::move(claimed)),
          queue_(usb_device, event_endpoint_address,
                 [this](std::span<const std::uint8_t> packet) { handle_event_packet(packet); })
    {
    }

    // Members go in reverse order: the queue stops (every transfer cancelled
    // and finished) before the interface is released.
    ~event_channel_libusb() override = default;

private:
    std::error_code start_queue(std::uint32_t transfer_count, std::uint32_t transfer_size) override
    {
        // Comes before configure, so the endpoint is reset before the queue is set up on it. Only
        // configure's error reaches the caller.
        queue_.halt_endpoint_and_clear();
        return queue_.configure(transfer_count, transfer_size);
    }

    void stop_queue() override { queue_.stop(); }

    // Must stay declared above queue_: swapping the two would release the interface while the
    // queue still exists.
    libusb_wrapper::device_interface_guard event_interface_;
    libusb_wrapper::bulk_queue queue_;
};

} // namespace

std::expected<std::shared_ptr<event_channel_base>, std::error_code>
create_event_channel(u3v_device_interface& device, std::uint64_t eirm_address,
                     event_channel_base::event_callback callback, libusb_wrapper::device& usb_device,
                     std::uint8_t event_interface_number, std::uint8_t event_endpoint_address)
{
    auto claimed = usb_device.claim_interface(event_interface_number);
    if (!claimed)
        return std::unexpected(claimed.error());
    // Built in place, because the queue's callback holds this object's address.
    return std::make_shared<event_channel_libusb>(device, eirm_address, std::move(callback), usb_device,
                                                  std::move(*claimed), event_endpoint_address);
}

} // namespace u3vdrv::impl::libusb
