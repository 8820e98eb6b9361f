// One USB3 Vision event packet ("U3VE" prefix, EVENT_CMD) as the camera sends
// it on its event endpoint: GenCP header, reserved, event id, timestamp, data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace usb_camera {

std::vector<uint8_t> make_event_packet(uint16_t request_id, uint16_t event_id, uint64_t timestamp,
                                       std::span<const uint8_t> data);

} // namespace usb_camera
