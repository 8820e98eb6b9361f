// Event packet layout; the length field counts what follows the 12-byte header.
#include "usb_camera/event_packet.h"

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/wire.h"

namespace usb_camera {

std::vector<uint8_t> make_event_packet(uint16_t request_id, uint16_t event_id, uint64_t timestamp,
                                       std::span<const uint8_t> data)
{
    std::vector<uint8_t> packet;
    packet.reserve(u3v::event_header_size + data.size());
    wire::appender(packet).u32(u3v::event_prefix).u16(0).u16(u3v::event_cmd)
        .u16(static_cast<uint16_t>(12 + data.size())).u16(request_id)
        .u16(0).u16(event_id).u64(timestamp).bytes(data);
    return packet;
}

} // namespace usb_camera
