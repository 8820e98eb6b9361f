// The data stream of a USB3 Vision camera in the producer: at device open it
// takes the stream channel's set-up record from the service and opens the
// camera a second time in a libusb context of its own; at acquisition start
// it builds a stream channel on that device, programs the camera's stream
// registers through the remote port, feeds the channel with the consumer's
// queued buffers and hands every finished frame to the asynchronous data
// stream for delivery; at stop it tears the channel down. Image data never
// passes through the service.
//
// Owned by its device (created in the device's open, destroyed before the
// device's remote port). The acquisition hooks and the feature building run
// on consumer threads; frame_finished and the refill after it run on the
// libusb event thread of this stream's context.
#pragma once

#include "gds_gentl_producer/producer_async_data_stream.h"
#include "u3v_device/libusb_stream_channel.h"
#include "u3v_device/stream_channel_frame_finished_interface.h"
#include "u3v_device/stream_channel_records.h"
#include "u3vdrv_gentl_producer/stream_usb_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace u3vdrv {
class u3v_device_interface;
}

namespace u3vdrv::gentl {

class device_data_stream final : public gds_producer::producer_async_data_stream,
                                 public u3vdrv::stream_channel_frame_finished_interface {
public:
    static constexpr std::uint32_t default_maximum_pending_frames = 3;
    static constexpr std::uint32_t default_maximum_payload_transfer_size = 3145728;
    static constexpr std::uint32_t largest_payload_transfer_size = 33554432;
    /// Each pending frame holds a buffer, and with processed formats an
    /// internal buffer of a whole payload is made for each at the start: the
    /// count a consumer may ask for is bounded.
    static constexpr std::uint32_t largest_pending_frame_count = 256;

    /// `registers` is the camera's register access through the device's remote port; it outlives the stream.
    device_data_stream(gds_producer::producer_device_base& device, u3vdrv::u3v_device_interface& registers,
                       const std::string& stream_id);
    ~device_data_stream() override;

    GenTL::Error open_usb_stream() override;
    void frame_finished(const impl::stream_channel_buffer& buffer, const impl::stream_channel_image_info& image_info,
                        const impl::stream_channel_frame_info& frame_info,
                        const impl::stream_channel_statistics& statistics, bool failed) override;
    /// The base's features, then the two USB transfer settings under DataStreamControl.
    void add_DeviceDataStream_and_DeviceInstance_genicam_items(
        GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;

protected:
    void fill_pending_frames() override;
    GenTL::Error prepare_acquisition() override;
    GenTL::Error start_stream_channel() override;
    void stop_stream_channel() override;
    void abort_pending_frames() override;

private:
    GenTL::Expected<std::unique_ptr<impl::libusb::libusb_stream_channel>> create_stream_channel();
    GenTL::Error queue_initial_frames();
    /// The two USB transfer settings as the consumer left them, checked
    /// against their features' limits (a raw port write bypasses those).
    GenTL::Expected<std::pair<std::uint32_t, std::uint32_t>> transfer_settings() const;

    u3vdrv::u3v_device_interface& registers_;
    impl::stream_channel_statistics last_statistics_;
    std::unique_ptr<stream_usb_device> usb_device_;
    std::unique_ptr<impl::libusb::libusb_stream_channel> channel_;
    // Finished frames being handled on the event thread: the channel's stop
    // waits for the transfers it cancels, not for a completion that was
    // already running (and refilling through the channel), so the channel
    // is destroyed only once this is back at zero.
    std::atomic<std::uint32_t> frames_in_hand_{0};
    std::uint64_t payload_size_ = 0;
    std::uint32_t maximum_pending_frames_ = default_maximum_pending_frames;
    std::uint32_t maximum_payload_transfer_size_ = default_maximum_payload_transfer_size;
    gds_ipc_interface::stream_channel_setup_info setup_;
};

} // namespace u3vdrv::gentl
