// The data stream of a device opened through the service: the core's data
// stream plus the counts of frames it drops, the statistics it reports, the
// chunk copy behind a converted image and the hand-over of a frame received
// straight into a consumer buffer.
#pragma once

#include "gentl_producer/Buffer.h"
#include "gentl_producer/DataStreamImpl.h"
#include "gentl_producer/IDevice.h"
#include "img_pipe/img_descriptor.h"
#include "u3v_device/stream_channel_records.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace gds_producer {

struct device_data_stream_base_init {
    /// Handed unchanged to the chunk-data buffer factory for every buffer.
    std::uint32_t buffer_creation_value = 0;
    /// The announced buffers the stream asks for.
    std::uint64_t announce_minimum = 0;
};

/// Abstract: the transport layer supplies the payload size and the start,
/// stop and flush hooks. The drop counts are written by the thread that
/// delivers frames and read by consumer threads without a lock.
class device_data_stream_base : public GenTL::Producer::DataStreamImpl {
public:
    device_data_stream_base(GenTL::Producer::IDevice& parent, std::string stream_id,
                            const device_data_stream_base_init& init);

    uint64_t get_num_transmission_drop() override;
    uint64_t get_num_transform_queue_overrun() override;
    /// Every buffer of this stream parses trailing chunk data.
    GenTL::Expected<std::shared_ptr<GenTL::Producer::Buffer>> create_buffer(void* pBuffer, size_t size,
                                                                             void* pPrivate) override;

    std::uint64_t announce_minimum() const noexcept { return announce_minimum_; }

    /// A frame dropped before delivery: skipped by the transport, incomplete
    /// under DropIncompleteFrames, or not a valid image.
    void count_transmission_drop() noexcept;
    /// A frame displaced from the delivery queue.
    void count_transform_queue_overrun() noexcept;
    /// Both counts back to 0; a start hook calls it.
    void reset_drop_counts() noexcept;

    /// A frame received straight into `buffer` (being filled; its fill
    /// information holds the image geometry): delivered when it describes a
    /// valid image within the buffer, otherwise counted as dropped and
    /// returned to the input pool. Takes no stream lock.
    void deliver_in_place(GenTL::Producer::Buffer& buffer);

    /// Copies the chunk data behind the source image (up to `source_filled`
    /// bytes) behind the destination image; it must end exactly at the end of
    /// the destination (`destination_size` bytes), where the chunk parser
    /// reads the trailers. The image chunk's length word is patched to the
    /// destination image size in the byte order it had. False when nothing
    /// was copied.
    static bool copy_chunk_data(const img::img_descriptor& source, const std::uint8_t* source_data,
                                std::uint64_t source_filled, const img::img_descriptor& destination,
                                std::uint8_t* destination_data, std::uint64_t destination_size);

    /// Copies the chunk data into a converted consumer buffer; the chunk flag
    /// and the filled size tell of chunk data only when the copy succeeded,
    /// otherwise the buffer holds the image alone.
    static void attach_chunk_data(GenTL::Producer::Buffer& destination_buffer, const img::img_descriptor& destination,
                                  const img::img_descriptor& source, const std::uint8_t* source_data,
                                  std::uint64_t source_filled);

    /// Width, height, first pitch, FOURCC and data all non-zero.
    static bool is_valid_descriptor(const img::img_descriptor& descriptor) noexcept;

private:
    const std::uint64_t announce_minimum_;
    const std::uint32_t buffer_creation_value_;
    std::atomic<std::uint64_t> transmission_drops_{0};
    std::atomic<std::uint64_t> transform_queue_overruns_{0};
};

} // namespace gds_producer
