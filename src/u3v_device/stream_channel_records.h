// The records a stream channel hands to its receiver with every finished
// frame: the consumer's buffer as it was queued, what the leader and trailer
// said about the image, how the frame went, and the channel's block-id
// statistics. Plain values, copied freely.
#pragma once

#include <cstdint>

namespace u3vdrv::impl {

// One consumer buffer queued for one frame. The channel never looks at the
// user context; a user context of 0 marks a slot that holds no buffer.
struct stream_channel_buffer {
    std::uint64_t user_context = 0;
    std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
};

struct stream_channel_image_info {
    static constexpr std::uint32_t default_preset = 4;

    std::uint32_t size_x = 0;
    std::uint32_t size_y = 0;
    std::uint32_t padding_x = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t preset = default_preset;
    std::uint64_t valid_payload_size = 0;
};

struct stream_channel_frame_info {
    std::uint64_t block_id = 0;
    std::uint64_t device_timestamp = 0;
    std::uint64_t chunk_layout_id = 0;
    std::uint64_t payload_bytes_received = 0;
    bool has_chunk_data = false;
    bool incomplete = false;
};

struct stream_channel_statistics {
    std::uint64_t delivered = 0;
    std::uint64_t skipped = 0;
    std::uint64_t underrun = 0;
};

} // namespace u3vdrv::impl
