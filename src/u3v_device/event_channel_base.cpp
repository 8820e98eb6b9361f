// Event channel start, stop and packet checks.
#include "u3v_device/event_channel_base.h"

#include <algorithm>
#include <array>

#include "gds_helper/log/log.h"
#include "gds_helper/log/log_limited.h"
#include "gds_helper/error_code_format.h"
#include "u3v_device/little_endian.h"
#include "u3v_device/log_channel.h"
#include "u3v_device/u3v_device_interface.h"

namespace u3vdrv::impl {

namespace {

namespace level = gds_helper::log::level;

// With flags 0 the control channel uses its own default timeout.
constexpr std::int64_t default_timeout_ms = 0;

} // namespace

// Only stores its arguments; the camera is not touched until start.
event_channel_base::event_channel_base(u3v_device_interface& device, std::uint64_t eirm_address,
                                       event_callback callback)
    : device_(device), eirm_address_(eirm_address), callback_(std::move(callback))
{
}

// Does not call stop: the derived part is already destroyed here, so stop_queue could no longer
// reach it. A running channel has to be stopped before its destruction begins.
event_channel_base::~event_channel_base() = default;

std::error_code event_channel_base::start(std::uint32_t transfer_count)
{
    std::array<std::uint8_t, 4> length_bytes{};
    const auto read = device_.read_mem(eirm_address_ + maximum_event_transfer_length_offset, length_bytes,
                                       mem_access_flags::none, default_timeout_ms);
    if (!read) {
        GDS_LOG_LIMITED(level::error, log_channel, "Failed to read Maximum_Event_Transfer_Length. Err: {}",
                        read.error());
        return read.error();
    }
    const std::uint32_t announced = load_le<std::uint32_t>(length_bytes, 0);
    // Both bounds are accepted: 32 and 100000000 pass, 31 and 100000001 fail before anything is
    // queued or enabled.
    if (announced < min_event_transfer_length || announced > max_event_transfer_length) {
        GDS_LOG_LIMITED(level::error, log_channel, "Invalid for Maximum_Event_Transfer_Length={}.", announced);
        return std::make_error_code(std::errc::no_buffer_space);
    }
    // An announced 1048576 becomes 65536 and is logged below; an announced 1024 stays 1024.
    const std::uint32_t transfer_size = std::min(announced, event_transfer_size_cap);
    if (transfer_size != announced) {
        GDS_LOG(level::info, log_channel,
                "Event-Channel: Maximum_Event_Transfer_Length={} is capped to {} bytes per event transfer.",
                announced, transfer_size);
    }

    // Transfers are queued before events are enabled, so the camera's first event already finds
    // one waiting. A failure returns without calling stop_queue, so start_queue must itself undo
    // whatever it had queued.
    if (const std::error_code queued = start_queue(transfer_count, transfer_size))
        return queued;

    constexpr std::array<std::uint8_t, 4> enable{1, 0, 0, 0};
    const auto written =
        device_.write_mem(eirm_address_ + ei_control_offset, enable, mem_access_flags::none, default_timeout_ms);
    if (!written) {
        // The queue is already running here, so it has to be taken down before the write's error
        // is returned.
        stop_queue();
        return written.error();
    }
    return {};
}

void event_channel_base::stop()
{
    // Reverse order of start: transfers stay queued while the camera may still send. The queue is
    // stopped even if this write fails, for instance because the camera is unplugged.
    constexpr std::array<std::uint8_t, 4> disable{0, 0, 0, 0};
    (void)device_.write_mem(eirm_address_ + ei_control_offset, disable, mem_access_flags::none, default_timeout_ms);
    stop_queue();
}

std::optional<u3v_event_entry> event_channel_base::inspect_event_data_packet(std::span<const std::uint8_t> packet)
{
    // This check keeps every load below in range: the last field read, the 8-byte timestamp at
    // offset 16, ends exactly at byte 24. A packet of just 24 bytes is accepted.
    if (packet.size() < event_packet_header_size) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Event-Channel: Invalid packet size {}", packet.size());
        return std::nullopt;
    }
    if (const std::uint32_t prefix = load_le<std::uint32_t>(packet, 0); prefix != event_packet_prefix) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Event-Channel: Invalid prefix {:#x}", prefix);
        return std::nullopt;
    }
    if (const std::uint16_t command = load_le<std::uint16_t>(packet, 6); command != event_command_id) {
        GDS_LOG_LIMITED(level::warn, log_channel, "Event-Channel: Invalid command_id field {}", command);
        return std::nullopt;
    }
    const u3v_event_entry event{load_le<std::uint16_t>(packet, 14), load_le<std::uint64_t>(packet, 16), packet};
    GDS_LOG(level::trace, log_channel, "Event-Channel: Received event packet id={:#x}, timestamp={}, size={}.",
            event.event_id, event.timestamp, packet.size());
    return event;
}

void event_channel_base::handle_event_packet(std::span<const std::uint8_t> packet)
{
    const auto event = inspect_event_data_packet(packet);
    // A rejected packet is dropped here, having been logged during inspection. The callback is
    // tested because calling an empty std::function throws; it runs on the thread that delivered
    // the packet.
    if (event && callback_)
        callback_(*event);
}

} // namespace u3vdrv::impl
