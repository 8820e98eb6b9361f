// The USB3 Vision image leader and trailer as they arrive on the stream
// endpoint, read field by field from the little-endian bytes after the
// length checks that the field offsets need.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace u3vdrv::impl {

inline constexpr std::uint32_t stream_leader_magic = 0x4C563355;   // "U3VL"
inline constexpr std::uint32_t stream_trailer_magic = 0x54563355;  // "U3VT"
inline constexpr std::uint16_t payload_type_image = 0x0001;
inline constexpr std::uint16_t payload_type_image_extended_chunk = 0x4001;
inline constexpr std::size_t stream_leader_type_size = 20;          // enough to read the payload type
inline constexpr std::size_t image_leader_size = 52;
inline constexpr std::size_t image_trailer_size = 32;
inline constexpr std::size_t image_extended_chunk_trailer_size = 36;

enum class stream_packet_kind { invalid, leader, trailer, payload };

// An empty packet is invalid, one shorter than a magic is payload; else the magic decides.
stream_packet_kind classify_stream_packet(std::span<const std::uint8_t> packet) noexcept;

struct u3v_stream_leader {
    std::uint16_t leader_size = 0;
    std::uint64_t block_id = 0;
    std::uint16_t payload_type = 0;
    std::uint64_t timestamp = 0;
    std::uint32_t pixel_format = 0;
    std::uint32_t size_x = 0;
    std::uint32_t size_y = 0;
    std::uint32_t offset_x = 0;
    std::uint32_t offset_y = 0;
    std::uint16_t padding_x = 0;
};

struct u3v_stream_trailer {
    std::uint16_t trailer_size = 0;
    std::uint64_t block_id = 0;
    std::uint16_t status = 0;
    std::uint64_t valid_payload_size = 0;
    std::uint32_t size_y = 0;
    std::uint32_t chunk_layout_id = 0;  // only in image extended chunk trailers
};

// The payload type at offset 18; none when the packet is shorter than 20 bytes.
std::optional<std::uint16_t> read_leader_payload_type(std::span<const std::uint8_t> packet) noexcept;
// 0x0001 and 0x4001: the image payload with or without chunks.
bool is_image_payload_type(std::uint16_t payload_type) noexcept;
// The image leader; none when the packet is shorter than 52 bytes.
std::optional<u3v_stream_leader> read_image_leader(std::span<const std::uint8_t> packet) noexcept;
// The trailer of a frame of this payload type; none when the packet is
// shorter than that trailer (32 bytes, 36 with chunks) or the type is unknown.
std::optional<u3v_stream_trailer> read_image_trailer(std::span<const std::uint8_t> packet,
                                                     std::uint16_t payload_type) noexcept;

} // namespace u3vdrv::impl
