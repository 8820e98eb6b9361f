// The protocol side of a USB3 Vision event channel: switches event
// generation on through the event interface register map (EIRM), checks
// every received event packet and hands valid events to the callback of the
// device's owner. The transport (transfers on the event endpoint) is a
// derived class. Owned by the device, which outlives it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <system_error>

#include "u3v_device/gencp_packets.h"
#include "u3v_device/u3v_event_entry.h"

namespace u3vdrv {
class u3v_device_interface;
}

namespace u3vdrv::impl {

class event_channel_base {
public:
    using event_callback = std::function<void(const u3v_event_entry& event)>;

    // Register offsets within the EIRM.
    static constexpr std::uint64_t ei_control_offset = 0x00;
    static constexpr std::uint64_t maximum_event_transfer_length_offset = 0x04;
    static constexpr std::uint64_t event_test_control_offset = 0x08;
    // The range of Maximum_Event_Transfer_Length a camera may announce.
    static constexpr std::uint32_t min_event_transfer_length = 32;
    static constexpr std::uint32_t max_event_transfer_length = 100000000;
    // What one queued transfer may take at most, whatever the camera
    // announces: events are small, and the service should not give a camera
    // hundreds of MiB per channel.
    static constexpr std::uint32_t event_transfer_size_cap = 64 * 1024;

    static constexpr std::size_t event_packet_header_size = 24;
    static constexpr std::uint32_t event_packet_prefix = 0x45563355;
    static constexpr std::uint16_t event_command_id = static_cast<std::uint16_t>(GenCP::CommandID::EVENT_CMD);

    event_channel_base(u3v_device_interface& device, std::uint64_t eirm_address, event_callback callback);
    event_channel_base(const event_channel_base&) = delete;
    event_channel_base& operator=(const event_channel_base&) = delete;
    virtual ~event_channel_base();

    // Reads the camera's transfer length, queues transfer_count transfers and
    // enables events; on any failure nothing stays queued.
    std::error_code start(std::uint32_t transfer_count);
    // Disables events in the camera (its result is ignored), then stops the queue.
    void stop();

    // The event in one received packet, or nothing when the packet is too
    // short, has the wrong prefix or is not an event command.
    static std::optional<u3v_event_entry> inspect_event_data_packet(std::span<const std::uint8_t> packet);

protected:
    virtual std::error_code start_queue(std::uint32_t transfer_count, std::uint32_t transfer_size) = 0;
    virtual void stop_queue() = 0;

    // For the transport: one received packet.
    void handle_event_packet(std::span<const std::uint8_t> packet);

private:
    u3v_device_interface& device_;
    std::uint32_t event_channel_index_ = 0;
    std::uint64_t eirm_address_;
    event_callback callback_;
};

} // namespace u3vdrv::impl
