// The service-backed data stream's drop counts, chunk copy and in-place delivery.
#include "gds_gentl_producer/device_data_stream_base.h"

#include "gds_gentl_producer/buffer_descriptor.h"
#include "gds_helper/log/log.h"
#include "gentl_producer/Buffer_with_trailing_chunk_data.h"

#include <bit>
#include <cstring>
#include <utility>

namespace gds_producer {

namespace {

namespace log = gds_helper::log;

u3vdrv::impl::stream_channel_image_info image_record_of(const GenTL::Producer::Buffer& buffer)
{
    u3vdrv::impl::stream_channel_image_info image;
    image.size_x = buffer.width;
    image.size_y = buffer.height;
    image.padding_x = buffer.x_padding;
    image.pixel_format = buffer.pixel_format;
    image.valid_payload_size = buffer.data_size;
    return image;
}

} // namespace

device_data_stream_base::device_data_stream_base(GenTL::Producer::IDevice& parent, std::string stream_id,
                                                 const device_data_stream_base_init& init)
    : DataStreamImpl(parent, std::move(stream_id)),
      announce_minimum_(init.announce_minimum),
      buffer_creation_value_(init.buffer_creation_value)
{
}

uint64_t device_data_stream_base::get_num_transmission_drop()
{
    return transmission_drops_.load(std::memory_order_relaxed);
}

uint64_t device_data_stream_base::get_num_transform_queue_overrun()
{
    return transform_queue_overruns_.load(std::memory_order_relaxed);
}

GenTL::Expected<std::shared_ptr<GenTL::Producer::Buffer>>
device_data_stream_base::create_buffer(void* pBuffer, size_t size, void* pPrivate)
{
    return GenTL::Producer::Buffer_with_trailing_chunk_data::create(static_cast<int32_t>(buffer_creation_value_),
                                                                    pBuffer, size, pPrivate);
}

void device_data_stream_base::count_transmission_drop() noexcept
{
    transmission_drops_.fetch_add(1, std::memory_order_relaxed);
}

void device_data_stream_base::count_transform_queue_overrun() noexcept
{
    transform_queue_overruns_.fetch_add(1, std::memory_order_relaxed);
}

void device_data_stream_base::reset_drop_counts() noexcept
{
    transmission_drops_.store(0, std::memory_order_relaxed);
    transform_queue_overruns_.store(0, std::memory_order_relaxed);
}

bool device_data_stream_base::is_valid_descriptor(const img::img_descriptor& descriptor) noexcept
{
    return descriptor.width != 0 && descriptor.height != 0 && descriptor.planes[0].pitch != 0 &&
           descriptor.fourcc != 0 && descriptor.planes[0].data != nullptr;
}

void device_data_stream_base::deliver_in_place(GenTL::Producer::Buffer& buffer)
{
    const auto descriptor =
        make_buffer_descriptor(static_cast<std::uint8_t*>(buffer.data), buffer.size, image_record_of(buffer));
    if (!is_valid_descriptor(descriptor)) {
        count_transmission_drop();
        return_buffer_to_input(&buffer);
        return;
    }
    queue_buffer_from_filling_to_output(&buffer);
}

bool device_data_stream_base::copy_chunk_data(const img::img_descriptor& source, const std::uint8_t* source_data,
                                              std::uint64_t source_filled, const img::img_descriptor& destination,
                                              std::uint8_t* destination_data, std::uint64_t destination_size)
{
    if (source.size < 0 || destination.size < 0 || source_data == nullptr || destination_data == nullptr)
        return false;
    const auto source_image = static_cast<std::uint64_t>(source.size);
    const auto destination_image = static_cast<std::uint64_t>(destination.size);
    if (source_image >= source_filled)
        return false;
    const std::uint64_t chunk_length = source_filled - source_image;
    if (chunk_length < 8 || chunk_length % 4 != 0) {
        GDS_LOG(log::level::warn, log::channel::def, "Invalid chunk data size of {}.", chunk_length);
        return false;
    }
    if (destination_image >= destination_size) {
        GDS_LOG(log::level::warn, log::channel::def, "Invalid chunk data {}.", chunk_length);
        return false;
    }
    if (chunk_length != destination_size - destination_image)
        return false;
    std::memcpy(destination_data + destination_image, source_data + source_image, chunk_length);

    std::uint32_t image_chunk_length = 0;
    std::memcpy(&image_chunk_length, destination_data + destination_image + 4, sizeof image_chunk_length);
    std::uint32_t patched = image_chunk_length;
    if (image_chunk_length == static_cast<std::uint32_t>(source_image))
        patched = static_cast<std::uint32_t>(destination_image);
    else if (image_chunk_length == std::byteswap(static_cast<std::uint32_t>(source_image)))
        patched = std::byteswap(static_cast<std::uint32_t>(destination_image));
    std::memcpy(destination_data + destination_image + 4, &patched, sizeof patched);
    return true;
}

void device_data_stream_base::attach_chunk_data(GenTL::Producer::Buffer& destination_buffer,
                                                const img::img_descriptor& destination,
                                                const img::img_descriptor& source, const std::uint8_t* source_data,
                                                std::uint64_t source_filled)
{
    const bool copied = copy_chunk_data(source, source_data, source_filled, destination,
                                        static_cast<std::uint8_t*>(destination_buffer.data), destination_buffer.size);
    destination_buffer.contains_chunk_data = copied;
    destination_buffer.size_filled =
        copied ? destination_buffer.size : static_cast<std::uint64_t>(destination.size < 0 ? 0 : destination.size);
}

} // namespace gds_producer
