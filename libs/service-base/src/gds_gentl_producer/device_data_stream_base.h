// The data stream of a device opened through the service: the core's data
// stream plus what ties acquisition to the service (the stream channel is
// held in the service exactly while acquisition runs), the four acquisition
// steps a transport layer implements, the counts of frames it drops, the
// statistics and control features, the two ways a finished frame reaches the
// consumer (in place, or converted into a consumer buffer) and the chunk copy
// behind a converted image.
#pragma once

#include "gds_shared/gds_ipc_interface/service_records.h"
#include "gds_gentl_producer/processed_output_format.h"
#include "gds_gentl_producer/image_transform_context.h"
#include "gentl_producer/Buffer.h"
#include "gentl_producer/DataStreamImpl.h"
#include "gentl_producer/GenApiInterfaceBuilder.h"
#include "img_pipe/img_descriptor.h"
#include "ipc_rpc/client/client_object_handle.h"
#include "u3v_device/stream_channel_records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace gds_producer {

class producer_device_base;

struct device_data_stream_base_init {
    /// Handed unchanged to the chunk-data buffer factory for every buffer.
    std::uint32_t buffer_creation_value = 0;
    /// The announced buffers StartAcquisition demands (STREAM_INFO_BUF_ANNOUNCE_MIN).
    std::uint64_t announce_minimum = 0;
};

/// What an image transform may draw into its overlay about the frame.
struct frame_profiler_info {
    std::uint64_t packet_loss_drops = 0;
    std::uint64_t transform_queue_drops = 0;
    std::uint64_t underruns = 0;
    std::uint64_t block_id = 0;
    std::uint64_t device_timestamp = 0;
    bool incomplete = false;
};

/// Abstract: the transport layer implements prepare, start, stop and abort.
/// Owned by the device's handle map entry and the consumer's handle; the
/// parent device outlives it. Consumer threads run the GenTL operations and
/// hooks (under the core's locks); the delivering thread (the transport's
/// event thread or the delivery thread) runs the delivery operations, which
/// take no stream lock. The drop counts are atomics read without a lock.
class device_data_stream_base : public GenTL::Producer::DataStreamImpl {
public:
    device_data_stream_base(producer_device_base& device, const std::string& stream_id,
                            const device_data_stream_base_init& init);
    ~device_data_stream_base() override;

    producer_device_base& device() noexcept { return device_; }

    // --- the core's operations ---
    void build_register_map(GenTL::Producer::Util::GenApiInterfaceBuilder& builder) override;
    size_t get_payload_size() override { return get_stream_channel_payload_size(); }
    size_t announce_minimum() const override { return announce_minimum_; }
    uint64_t get_num_transmission_drop() override;
    uint64_t get_num_transform_queue_overrun() override;
    /// Every buffer of this stream parses trailing chunk data.
    GenTL::Expected<std::shared_ptr<GenTL::Producer::Buffer>> create_buffer(void* pBuffer, size_t size,
                                                                             void* pPrivate) override;

    /// The payload size of stream channel 0 from the service; 0 when the call fails.
    virtual std::uint64_t get_stream_channel_payload_size();
    /// The same as a value or the converted error.
    GenTL::Expected<std::uint64_t> query_stream_channel_payload_size(std::uint32_t channel_index);
    /// The USB side of a stream channel, from the service.
    GenTL::Expected<gds_ipc_interface::stream_channel_setup_info> get_stream_channel_setup_info(
        std::uint32_t channel_index);
    /// One-way: the service writes the automatics' new values to the camera.
    void send_write_auto_values_cmd();
    /// Who holds the camera's stream channel, as far as the service tells
    /// this client; empty when it cannot tell.
    std::optional<gds_ipc_interface::stream_channel_holder_info> query_stream_channel_holder();

    // --- the slots this class adds, in order ---
    /// Success here; the transport opens its own access to the camera.
    virtual GenTL::Error open_usb_stream();
    /// The frame counters under StreamStatistics, for the device's document.
    virtual void add_DeviceInstance_genicam_items(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    /// Empty; called last while the stream's own document is built.
    virtual void add_derived_genicam_items(GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    /// The transform-queue counter, DropIncompleteFrames and the two
    /// categories, for the stream's and the device's documents. An override
    /// calls this version first.
    virtual void add_DeviceDataStream_and_DeviceInstance_genicam_items(
        GenTL::Producer::Util::GenApiInterfaceBuilder& builder);
    /// What refuses a start before anything is taken for it (the stream
    /// channel in the service included); success here.
    virtual GenTL::Error check_acquisition_start();
    virtual GenTL::Error prepare_acquisition() = 0;
    virtual GenTL::Error start_stream_channel() = 0;
    /// Hands back every buffer the transport holds before it returns.
    virtual void stop_stream_channel() = 0;
    /// Hands back every buffer the transport holds before it returns.
    virtual void abort_pending_frames() = 0;
    /// The transport takes input buffers to refill its queue; called after
    /// buffers enter the input pool and after every frame handled.
    virtual void fill_pending_frames() {}

    // --- statistics ---
    /// A frame dropped before delivery: skipped by the transport, incomplete
    /// under DropIncompleteFrames, or not a valid image.
    void count_transmission_drop(std::uint64_t frames = 1) noexcept;
    /// A frame displaced from the delivery queue.
    void count_transform_queue_overrun() noexcept;
    /// Both counts back to 0; the start hook calls it.
    void reset_drop_counts() noexcept;
    frame_profiler_info profiler_info(const u3vdrv::impl::stream_channel_frame_info& frame);

    // --- delivery ---
    /// A frame received straight into `buffer` (being filled; its fill
    /// information holds the image and frame records): delivered when it
    /// describes a valid image within the buffer, otherwise counted as
    /// dropped and returned to the input pool. Takes no stream lock.
    void deliver_in_place(GenTL::Producer::Buffer& buffer);
    /// A frame received into memory of the stream's own (`source_size`
    /// bytes) is converted into a consumer buffer taken from the input pool:
    /// the most recently queued one the converted image fits into (an
    /// underrun when there is none; smaller ones stay queued, with a
    /// rate-limited warning). Takes no stream lock.
    void deliver_transformed(const std::uint8_t* source_data, std::uint64_t source_size,
                             const u3vdrv::impl::stream_channel_frame_info& frame,
                             const u3vdrv::impl::stream_channel_image_info& image);

    /// Copies the chunk data behind the source image (up to `source_filled`
    /// bytes) behind the destination image; it must end exactly at the end of
    /// the destination (`destination_size` bytes), where the chunk parser
    /// reads the trailers. The image chunk's length word is patched to the
    /// destination image size in the byte order it had. False when nothing
    /// was copied.
    static bool copy_chunk_data(const img::img_descriptor& source, const std::uint8_t* source_data,
                                std::uint64_t source_filled, const img::img_descriptor& destination,
                                std::uint8_t* destination_data, std::uint64_t destination_size);

    /// What a converted consumer buffer's fill information tells of chunk data.
    struct chunk_fill {
        bool contains_chunk_data = false;
        std::uint64_t size_filled = 0;
    };
    /// Copies the chunk data into a converted consumer buffer; the chunk flag
    /// and the filled size (the whole buffer) tell of chunk data only when
    /// the copy succeeded, otherwise the buffer holds the image alone.
    static chunk_fill attach_chunk_data(const img::img_descriptor& destination, std::uint8_t* destination_data,
                                        std::uint64_t destination_size, const img::img_descriptor& source,
                                        const std::uint8_t* source_data, std::uint64_t source_filled);
    /// A converted buffer that holds the image alone.
    static chunk_fill image_only(const img::img_descriptor& destination) noexcept;

    /// The image a camera frame `image` becomes in a consumer buffer: the
    /// output format and size when they are set, else the camera's own.
    u3vdrv::impl::stream_channel_image_info converted_image_of(const u3vdrv::impl::stream_channel_image_info& image);
    /// The bytes a consumer buffer needs for a converted frame; nullopt while
    /// that depends on the camera's frame (no output size set) or the output
    /// cannot be described.
    std::optional<std::uint64_t> converted_frame_size();

    /// Width, height, first pitch, FOURCC and data all non-zero.
    static bool is_valid_descriptor(const img::img_descriptor& descriptor) noexcept;

    /// The pixel format the processing outputs now, from the property block;
    /// 0 when the frames keep the camera's format (none set, or a code the
    /// producer does not know).
    std::uint32_t processed_pixel_format() noexcept;

    // --- the service's connection ended ---
    /// Ends a running acquisition without the camera being told (nothing
    /// reaches it any more), makes the consumer's next stop answer that, and
    /// lets the transport give up its own access to the camera, so that a
    /// restarted service serves the camera to whoever opens it next. Runs on
    /// the system's pool, under the stream mutex.
    void end_for_service_loss();

protected:
    /// The outcome of telling the camera to stop (the stop hook's write):
    /// any failure (the camera refused it or did not answer, the camera or
    /// the service's connection was lost, no reply in time) is what the stop
    /// answers; the acquisition has ended here either way. Under the stream
    /// mutex.
    void note_camera_stop(const std::error_code& told);
    /// An end of acquisition that left something behind the consumer must
    /// know of (buffers still being written into): the stop answers `error`;
    /// when the camera was not told, the stop answers that with `error`'s
    /// text after it. Under the stream mutex.
    void note_stop_left_behind(GenTL::Error error);
    /// The transport's own access to the camera goes (its USB device, say);
    /// nothing here. Under the stream mutex, no acquisition running.
    virtual void release_camera_access() {}
    GenTL::Error take_untold_stop() override;

    /// The image transform's seam: converts `source` into `destination`, or
    /// processes `source` in place when `destination` is not valid. True when
    /// automatics produced values for the service. Runs on the delivering
    /// thread. This version runs the stream's image transform context.
    virtual bool transform_delivered_frame(const img::img_descriptor& source, const img::img_descriptor& destination,
                                           const frame_profiler_info& info);

    /// The start hook: takes the stream channel in the service, prepares and
    /// starts the transport, undoing each step when a later one fails.
    GenTL::Error acquire_stream_channel();
    /// The stop hook: stops the transport and gives the stream channel back.
    void release_stream_channel();
    /// The queue-flush hook.
    void flush_pending_frames();

private:
    GenTL::Error on_start_acquisition() final { return acquire_stream_channel(); }
    void on_stop_acquisition(GenTL::ACQ_STOP_FLAGS) final { release_stream_channel(); }
    void on_flush_queue() final { flush_pending_frames(); }
    void on_input_buffers_queued() final { fill_pending_frames(); }

    producer_device_base& device_;
    const std::uint64_t announce_minimum_;
    const std::uint32_t buffer_creation_value_;
    // Taken and dropped by the hooks, which the core serialises.
    ipc_rpc::client_object_handle stream_channel_;
    // Why the camera was not told of the last end of acquisition, or what it
    // left behind; under the stream mutex.
    GenTL::Error untold_stop_;
    std::atomic<std::uint64_t> transmission_drops_{0};
    std::atomic<std::uint64_t> transform_queue_overruns_{0};
    processed_output_format output_format_;
    // Used only by the delivering thread, one frame at a time.
    std::unique_ptr<image_transform_context> image_transform_;
};

} // namespace gds_producer
