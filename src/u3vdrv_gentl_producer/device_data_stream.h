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
// on consumer threads. The libusb event thread of this stream's context only
// reaps transfers and finishes frame slots: each finished frame goes to the
// stream's thread "u3v-frame-hand", which delivers it (the image pipeline
// and the consumer's new-buffer event included) and refills the channel.
//
// A stop whose cancellation runs past its bound leaves transfers to libusb
// (overdue): their buffers could still receive the camera's bytes, so they
// stay with the producer, being filled, and the stopped channel is kept
// (retired) until libusb gives the transfers back; each such consumer buffer
// then returns to the input pool. The stream's close takes back what is
// still out by closing its USB device handle, which makes the kernel discard
// the requests, and opens the device again for a later reopen. When the
// service's connection ends, the stream closes its USB device for good.
#pragma once

#include "gds_gentl_producer/producer_async_data_stream.h"
#include "u3v_device/libusb_stream_channel.h"
#include "u3v_device/stream_channel_frame_finished_interface.h"
#include "u3v_device/stream_channel_records.h"
#include "u3vdrv_gentl_producer/frame_handover.h"
#include "u3vdrv_gentl_producer/stream_usb_device.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    void on_close() override;
    void fill_pending_frames() override;
    GenTL::Error check_acquisition_start() override;
    GenTL::Error check_buffer_queued_while_acquiring(const GenTL::Producer::Buffer& buffer) override;
    GenTL::Error prepare_acquisition() override;
    GenTL::Error start_stream_channel() override;
    void stop_stream_channel() override;
    void abort_pending_frames() override;
    void release_camera_access() override;

private:
    /// Receives the frames of one channel: the running stream's, until the
    /// channel is retired; then the late frames of its overdue transfers,
    /// whose buffers only go back.
    class channel_receiver final : public u3vdrv::stream_channel_frame_finished_interface {
    public:
        explicit channel_receiver(device_data_stream& stream) noexcept : stream_(stream) {}
        void frame_finished(const impl::stream_channel_buffer& buffer, const impl::stream_channel_image_info& image_info,
                            const impl::stream_channel_frame_info& frame_info,
                            const impl::stream_channel_statistics& statistics, bool failed) override;
        /// From now on frames only give their buffers back (consumer
        /// buffers to the input pool; internal ones are the retired record's).
        void retire(bool consumer_buffers) noexcept;

    private:
        device_data_stream& stream_;
        bool consumer_buffers_ = true;
        std::atomic<bool> retired_{false};
    };
    /// A stopped channel with transfers left to libusb, and what they may still write into.
    /// Members go in reverse order: the channel's destructor waits for its
    /// abandoned completions first, then its receiver goes, and only then
    /// the buffers those completions could still have written into.
    struct retired_channel {
        std::vector<std::unique_ptr<gds_producer::internal_buffer>> internal_buffers;
        std::unique_ptr<channel_receiver> receiver;
        std::unique_ptr<impl::libusb::libusb_stream_channel> channel;
    };

    GenTL::Expected<std::unique_ptr<impl::libusb::libusb_stream_channel>> create_stream_channel();
    GenTL::Error queue_initial_frames();
    /// The two USB transfer settings as the consumer left them, checked
    /// against their features' limits (a raw port write bypasses those).
    GenTL::Expected<std::pair<std::uint32_t, std::uint32_t>> transfer_settings() const;
    /// On "u3v-frame-hand": statistics, delivery, and the refill after a failed frame.
    void handle_finished_frame(const finished_frame& frame);
    /// Until no finished frame waits or is being handled.
    void wait_for_frames_in_hand();
    /// Keeps the stopped channel while libusb still holds transfers of it, else
    /// destroys it; the count of those transfers (0 when it was destroyed).
    std::size_t retire_channel();
    /// Destroys the retired channels libusb has given everything back of.
    void drop_settled_channels();
    /// Closes the USB device handle, which ends every overdue transfer, and
    /// gives their buffers back; `reopen` opens the device again.
    void take_back_overdue_buffers(bool reopen);

    u3vdrv::u3v_device_interface& registers_;
    impl::stream_channel_statistics last_statistics_;
    std::unique_ptr<stream_usb_device> usb_device_;
    std::unique_ptr<channel_receiver> receiver_;
    std::unique_ptr<impl::libusb::libusb_stream_channel> channel_;
    std::vector<retired_channel> retired_;
    // Finished frames pushed to the hand-over and not yet handled: the
    // channel's stop waits for the transfers it cancels, not for frames
    // handed on, so the channel is destroyed only once this is back at zero.
    std::atomic<std::uint32_t> frames_in_hand_{0};
    std::uint64_t payload_size_ = 0;
    std::uint32_t maximum_pending_frames_ = default_maximum_pending_frames;
    std::uint32_t maximum_payload_transfer_size_ = default_maximum_payload_transfer_size;
    gds_ipc_interface::stream_channel_setup_info setup_;
    // Declared last: its thread ends before anything its handler uses goes.
    frame_handover handover_;
};

} // namespace u3vdrv::gentl
