// Leader and trailer fields at their offsets.
#include "u3v_device/u3v_stream_packets.h"

#include "u3v_device/little_endian.h"

namespace u3vdrv::impl {

// Sorts a received stream packet by its size and first four bytes, then copies leader or trailer
// fields out of it at fixed offsets. The readers check the packet's size before they load
// anything, so a short packet gives an empty result instead of a read past its end. The trailer
// reader needs the payload type, which the leader carries, so a caller has to keep that value
// until the frame's trailer arrives.
stream_packet_kind classify_stream_packet(std::span<const std::uint8_t> packet) noexcept
{
    // An empty transfer carries nothing; a shorter one than a magic is the
    // last bytes of a small image (a 1x1 Mono8 frame is one byte).
    if (packet.empty())
        return stream_packet_kind::invalid;
    if (packet.size() < sizeof(std::uint32_t))
        return stream_packet_kind::payload;
    const auto magic = load_le<std::uint32_t>(packet, 0);
    if (magic == stream_leader_magic)
        return stream_packet_kind::leader;
    if (magic == stream_trailer_magic)
        return stream_packet_kind::trailer;
    return stream_packet_kind::payload;
}

std::optional<std::uint16_t> read_leader_payload_type(std::span<const std::uint8_t> packet) noexcept
{
    // The type takes bytes 18 and 19, so 20 bytes are enough even when the rest of the leader is
    // cut short.
    if (packet.size() < stream_leader_type_size)
        return std::nullopt;
    return load_le<std::uint16_t>(packet, 18);
}

bool is_image_payload_type(std::uint16_t payload_type) noexcept
{
    // Clearing bit 0x4000 folds the chunk variant onto the plain one: 0x4001 becomes 0x0001 and
    // matches, while 0x4002 becomes 0x0002 and does not.
    return (payload_type & ~std::uint16_t{0x4000}) == payload_type_image;
}

std::optional<u3v_stream_leader> read_image_leader(std::span<const std::uint8_t> packet) noexcept
{
    if (packet.size() < image_leader_size)
        return std::nullopt;
    u3v_stream_leader leader;
    leader.leader_size = load_le<std::uint16_t>(packet, 6);
    leader.block_id = load_le<std::uint64_t>(packet, 8);
    leader.payload_type = load_le<std::uint16_t>(packet, 18);
    leader.timestamp = load_le<std::uint64_t>(packet, 20);
    leader.pixel_format = load_le<std::uint32_t>(packet, 28);
    leader.size_x = load_le<std::uint32_t>(packet, 32);
    leader.size_y = load_le<std::uint32_t>(packet, 36);
    leader.offset_x = load_le<std::uint32_t>(packet, 40);
    leader.offset_y = load_le<std::uint32_t>(packet, 44);
    leader.padding_x = load_le<std::uint16_t>(packet, 48);
    return leader;
}

std::optional<u3v_stream_trailer> read_image_trailer(std::span<const std::uint8_t> packet,
                                                     std::uint16_t payload_type) noexcept
{
    // The size needed depends on the type: a 34-byte packet passes as a plain image trailer but
    // fails for 0x4001, whose layout id fills bytes 32 to 35.
    std::size_t needed = 0;
    if (payload_type == payload_type_image)
        needed = image_trailer_size;
    else if (payload_type == payload_type_image_extended_chunk)
        needed = image_extended_chunk_trailer_size;
    else
        return std::nullopt;
    if (packet.size() < needed)
        return std::nullopt;
    u3v_stream_trailer trailer;
    trailer.trailer_size = load_le<std::uint16_t>(packet, 6);
    trailer.block_id = load_le<std::uint64_t>(packet, 8);
    trailer.status = load_le<std::uint16_t>(packet, 16);
    trailer.valid_payload_size = load_le<std::uint64_t>(packet, 20);
    trailer.size_y = load_le<std::uint32_t>(packet, 28);
    // A plain image trailer may end at byte 32, so the id is not read there and stays 0.
    if (payload_type == payload_type_image_extended_chunk)
        trailer.chunk_layout_id = load_le<std::uint32_t>(packet, 32);
    return trailer;
}

} // namespace u3vdrv::impl
