// One device event as the event channel hands it to its receiver.
#pragma once

#include <cstdint>
#include <span>

namespace u3vdrv {

struct u3v_event_entry {
    std::uint16_t event_id = 0;
    // As the packet carries it (device ticks).
    std::uint64_t timestamp = 0;
    // The whole received packet, header included. Valid only during the
    // callback: a receiver that keeps the event copies the bytes.
    std::span<const std::uint8_t> packet;
};

} // namespace u3vdrv
