// The stream channel over libusb: claims the camera's stream interface in the
// producer's own process and submits every frame as leader, payload and
// trailer bulk IN transfers on the stream endpoint, the payload straight into
// the consumer's buffer. Completions arrive on the event thread of the
// device's libusb context.
//
// Borrows the register-access device and the opened USB device; both outlive
// the channel. Destruction cancels and waits for every transfer, frees them,
// and then releases the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>

#include "libusb_wrapper/bulk_queue_stream_base.h"
#include "libusb_wrapper/device_interface_guard.h"
#include "u3v_device/stream_channel_base.h"

namespace libusb_wrapper {
class device;
}

namespace u3vdrv::impl::libusb {

class libusb_stream_channel final : public stream_channel_base {
public:
    // Claims the interface; its failure is logged and returned.
    static std::expected<std::unique_ptr<libusb_stream_channel>, std::error_code>
    create(u3v_device_interface& device, libusb_wrapper::device& usb_device, std::uint8_t interface_number,
           std::uint8_t endpoint, std::uint64_t sirm_address, std::uint64_t stream_index);

    libusb_stream_channel(u3v_device_interface& device, libusb_wrapper::device& usb_device,
                          libusb_wrapper::device_interface_guard interface_guard, std::uint8_t endpoint,
                          std::uint64_t sirm_address, std::uint64_t stream_index,
                          libusb_wrapper::bulk_queue_stream_base::transfer_ops ops =
                              libusb_wrapper::bulk_queue_stream_base::libusb_transfer_ops);
    ~libusb_stream_channel() override;

    // One finished transfer of the frame in slot.
    void receive_packet(stream_channel_frame_data* slot, libusb_wrapper::transfer_status status,
                        std::span<const std::uint8_t> data);

    // Transfers a stop past its bound left to libusb: their frames (and
    // buffers) stay unfinished until libusb gives them back, or until
    // release_overdue_after_close once the device handle was closed.
    std::size_t overdue_transfers() const { return queue_.overdue_count(); }
    void release_overdue_after_close() { queue_.release_overdue_after_close(); }

    // For tests: the transfer queue's bookkeeping.
    const libusb_wrapper::bulk_queue_stream_base& transfer_queue() const { return queue_; }

private:
    std::error_code start_queue() override;
    void stop_queue() override;
    void cancel_pending() override;
    std::error_code queue_frame_transfers(stream_channel_frame_data& slot, std::uint8_t* data,
                                          std::uint64_t size) override;
    std::error_code queue_single_transfer(stream_channel_frame_data& context,
                                          std::span<std::uint8_t> buffer) override;
    void cancel_frame_transfers(stream_channel_frame_data& slot) override;
    bool on_completion_thread() const override;
    std::error_code submit(stream_channel_frame_data& slot, std::uint8_t* data, std::uint64_t length);

    libusb_wrapper::device_interface_guard interface_guard_;
    libusb_wrapper::bulk_queue_stream_base queue_;
};

} // namespace u3vdrv::impl::libusb
