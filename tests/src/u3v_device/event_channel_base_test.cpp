// The event channel's protocol side: start against a fake register space,
// and the checks every received packet passes.
#include "u3v_device/event_channel_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "gds_helper/log/log.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "u3v_device/u3v_device_interface.h"
#include "u3v_device/u3vdrv_error_category.h"

namespace {

using u3vdrv::impl::event_channel_base;

// Tests event_channel_base without USB: fake_device stands in for the camera's registers and
// recording_channel for the transport. The start and stop tests announce a transfer length in the
// register space, call the channel, and then compare what was queued with what was written. The
// packet tests build raw bytes with event_packet and pass them to the static check, or through
// receive() to the callback. Error codes are injected into the two fakes to show which step comes
// first and what is undone.
constexpr std::uint64_t eirm = 0x20000;

// A register space of 32-bit little-endian registers with injectable failures.
class fake_device : public u3vdrv::u3v_device_interface {
public:
    std::map<std::uint64_t, std::uint32_t> registers;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
    // While set, every read returns this error; the registers themselves stay as they are.
    std::optional<std::error_code> read_failure;
    std::optional<std::error_code> write_failure;

    std::string_view get_log_id() const override { return "|fake|"; }

    std::expected<std::size_t, std::error_code> read_mem(std::uint64_t address, std::span<std::uint8_t> destination,
                                                         u3vdrv::mem_access_flags, std::int64_t) override
    {
        if (read_failure)
            return std::unexpected(*read_failure);
        // An address that was never set reads as 0, so a test that announces no length announces
        // zero.
        const std::uint32_t value = registers[address];
        // Lowest byte first: 1024 (0x400) comes out as 00 04 00 00. Bytes past the fourth are left
        // untouched, though the full size is reported.
        for (std::size_t i = 0; i < destination.size() && i < 4; ++i)
            destination[i] = static_cast<std::uint8_t>(value >> (8 * i));
        return destination.size();
    }

    std::expected<std::size_t, std::error_code> write_mem(std::uint64_t address, std::span<const std::uint8_t> data,
                                                          u3vdrv::mem_access_flags, std::int64_t) override
    {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < data.size() && i < 4; ++i)
            value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
        // Recorded before the failure check, so writes also holds attempts that failed; the stop
        // test depends on that. A failed write leaves the register unchanged.
        writes.emplace_back(address, value);
        if (write_failure)
            return std::unexpected(*write_failure);
        registers[address] = value;
        return data.size();
    }
};

// Records what the protocol side asks of its transport.
class recording_channel : public event_channel_base {
public:
    using event_channel_base::event_channel_base;

    // Filled by a successful start_queue and emptied by stop_queue, so has_value() tells whether
    // transfers are queued at the moment.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> queued; // count, size
    // Default-constructed means success; a test sets it to make start_queue fail without queuing.
    std::error_code queue_result;

    // Hands a packet over the way a transport would. The callback has run, or the packet was
    // dropped, by the time this returns.
    void receive(std::span<const std::uint8_t> packet) { handle_event_packet(packet); }

private:
    std::error_code start_queue(std::uint32_t count, std::uint32_t size) override
    {
        if (!queue_result)
            queued.emplace(count, size);
        return queue_result;
    }
    void stop_queue() override { queued.reset(); }
};

// Builds a little-endian packet: prefix at 0, command at 6, event id at 14, timestamp at 16, all
// else zero. The default size of 24 is exactly where the timestamp ends (16 + 8).
std::vector<std::uint8_t> event_packet(std::uint32_t prefix, std::uint16_t command, std::uint16_t event_id,
                                       std::uint64_t timestamp, std::size_t size = 24)
{
    std::vector<std::uint8_t> packet(size, 0);
    auto put = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
        // Fields are cut off at the packet's end, so short packets can be built: size 23 loses the
        // last timestamp byte, size 10 keeps prefix and command but has no event id.
        for (std::size_t i = 0; i < width && offset + i < packet.size(); ++i)
            packet[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, prefix, 4);
    put(6, command, 2);
    put(14, event_id, 2);
    put(16, timestamp, 8);
    return packet;
}

class event_channel_start : public ::testing::Test {
protected:
    // Info level, because the note about a capped length is an info line that one of the tests
    // compares.
    static void SetUpTestSuite() { logging = set_up_quiet_logging(gds_helper::log::level::info); }
    static void TearDownTestSuite() { logging.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging;

    fake_device device;
    std::vector<u3vdrv::u3v_event_entry> events;
    // Declared last because it is given the device and a callback that fills events: it is built
    // after both and destroyed before them.
    recording_channel channel{device, eirm, [this](const u3vdrv::u3v_event_entry& event) { events.push_back(event); }};

    // Must come before start(), which reads the length from this register.
    void announce(std::uint32_t length) { device.registers[eirm + 0x04] = length; }
};

TEST_F(event_channel_start, queues_the_transfers_then_enables_events)
{
    announce(1024);
    // A std::error_code is false on success, so ASSERT_FALSE means that the start worked.
    ASSERT_FALSE(channel.start(3));
    ASSERT_TRUE(channel.queued.has_value());
    EXPECT_EQ(channel.queued->first, 3u);
    EXPECT_EQ(channel.queued->second, 1024u);
    // Exactly one write, the enabling 1. That queuing comes before it is shown by the queue
    // failure test, where no write happens.
    ASSERT_EQ(device.writes.size(), 1u);
    EXPECT_EQ(device.writes[0], std::make_pair(eirm + 0x00, std::uint32_t{1}));
}

// One row of the length table; transfer_size is compared only when accepted is true.
struct length_case {
    const char* name;
    std::uint32_t announced;
    bool accepted;
    std::uint32_t transfer_size;
};

class announced_transfer_length : public event_channel_start, public ::testing::WithParamInterface<length_case> {};

// Lengths from 32 to 65536 are used as announced, larger ones up to 100000000 are cut to 65536,
// and anything outside 32 to 100000000 fails the start.
TEST_P(announced_transfer_length, is_checked_and_capped)
{
    announce(GetParam().announced);
    const std::error_code result = channel.start(3);
    // A rejected length must stop the start before either side effect, the queue or the enabling
    // write.
    if (!GetParam().accepted) {
        EXPECT_EQ(result, std::errc::no_buffer_space);
        EXPECT_FALSE(channel.queued.has_value());
        EXPECT_TRUE(device.writes.empty());
        return;
    }
    ASSERT_FALSE(result) << result.message();
    ASSERT_TRUE(channel.queued.has_value());
    EXPECT_EQ(channel.queued->second, GetParam().transfer_size);
}

// The rows sit in pairs on both sides of each limit: 31 and 32, 65536 and 65537, 100000000 and
// 100000001.
INSTANTIATE_TEST_SUITE_P(
    table, announced_transfer_length,
    ::testing::Values(length_case{"zero", 0, false, 0}, length_case{"below_minimum", 31, false, 0},
                      length_case{"minimum", 32, true, 32}, length_case{"at_cap", 65536, true, 65536},
                      length_case{"above_cap", 65537, true, 65536},
                      length_case{"maximum_is_capped", 100000000, true, 65536},
                      length_case{"above_maximum", 100000001, false, 0},
                      length_case{"all_ones", 0xFFFFFFFF, false, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(event_channel_start, rejected_and_capped_lengths_are_logged)
{
    log_capture capture;
    announce(31);
    // True means an error here. The failed start leaves the channel usable, so the same one is
    // started again with the larger length.
    EXPECT_TRUE(channel.start(3));
    announce(100000000);
    EXPECT_FALSE(channel.start(3));
    EXPECT_EQ(capture.text(), "error|Invalid for Maximum_Event_Transfer_Length=31.\n"
                              "info|Event-Channel: Maximum_Event_Transfer_Length=100000000 is capped to 65536 bytes "
                              "per event transfer.\n");
}

TEST_F(event_channel_start, a_failed_read_is_returned_and_nothing_is_queued)
{
    // The code must come back unchanged, not replaced by the no_buffer_space of a bad length.
    device.read_failure = u3vdrv::make_error_code(u3vdrv::u3vdrv_errc::timed_out);
    EXPECT_EQ(channel.start(3), u3vdrv::u3vdrv_errc::timed_out);
    EXPECT_FALSE(channel.queued.has_value());
    EXPECT_TRUE(device.writes.empty());
}

TEST_F(event_channel_start, a_queue_failure_is_returned_and_events_stay_off)
{
    announce(64);
    channel.queue_result = std::make_error_code(std::errc::no_such_device);
    EXPECT_EQ(channel.start(3), std::errc::no_such_device);
    // No write at all proves the order: had events been enabled before queuing, a 1 would be
    // recorded here.
    EXPECT_TRUE(device.writes.empty());
}

TEST_F(event_channel_start, a_failed_enable_leaves_no_transfers_queued)
{
    announce(64);
    device.write_failure = u3vdrv::make_error_code(u3vdrv::u3vdrv_errc::write_protect);
    EXPECT_EQ(channel.start(3), u3vdrv::u3vdrv_errc::write_protect);
    // The queue was started before the write failed, so an empty value means start() stopped it
    // again.
    EXPECT_FALSE(channel.queued.has_value());
}

TEST_F(event_channel_start, stop_disables_events_then_stops_the_queue)
{
    announce(64);
    ASSERT_FALSE(channel.start(3));
    // Set only after the start, so that just the disabling write fails. The queue has to be
    // stopped all the same.
    device.write_failure = std::make_error_code(std::errc::io_error);
    channel.stop();
    EXPECT_EQ(device.writes.back(), std::make_pair(eirm + 0x00, std::uint32_t{0}));
    EXPECT_FALSE(channel.queued.has_value());
}

// The field logged holds the single expected line without its newline, which the test appends.
struct packet_case {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool valid;
    std::string logged;
};

class event_packet_check : public ::testing::TestWithParam<packet_case> {
protected:
    // Trace level, because accepted packets are logged at trace; at info their rows would capture
    // nothing.
    static void SetUpTestSuite() { logging = set_up_quiet_logging(gds_helper::log::level::trace); }
    static void TearDownTestSuite() { logging.reset(); }
    static inline std::shared_ptr<gds_helper::log::log_control> logging;
};

TEST_P(event_packet_check, accepts_only_event_commands_with_a_whole_header)
{
    log_capture capture;
    const auto event = event_channel_base::inspect_event_data_packet(GetParam().packet);
    EXPECT_EQ(event.has_value(), GetParam().valid);
    // Compares the whole captured text, so each packet must log exactly one line, valid or not.
    EXPECT_EQ(capture.text(), GetParam().logged + "\n");
}

// Each bad row breaks a single check. Prefixes and event ids are logged in hex, commands in
// decimal: 0x0801 appears as 2049, 0x0800 as 2048 and 0x000C as 12.
INSTANTIATE_TEST_SUITE_P(
    table, event_packet_check,
    ::testing::Values(
        packet_case{"empty", {}, false, "warning|Event-Channel: Invalid packet size 0"},
        packet_case{"one_byte_short", event_packet(0x45563355, 0x0C00, 1, 2, 23), false,
                    "warning|Event-Channel: Invalid packet size 23"},
        packet_case{"whole_header", event_packet(0x45563355, 0x0C00, 0x4001, 2, 24), true,
                    "trace|Event-Channel: Received event packet id=0x4001, timestamp=2, size=24."},
        packet_case{"with_data", event_packet(0x45563355, 0x0C00, 1, 99, 64), true,
                    "trace|Event-Channel: Received event packet id=0x1, timestamp=99, size=64."},
        packet_case{"wrong_prefix", event_packet(0x43563355, 0x0C00, 1, 2), false,
                    "warning|Event-Channel: Invalid prefix 0x43563355"},
        packet_case{"byte_swapped_prefix", event_packet(0x55335645, 0x0C00, 1, 2), false,
                    "warning|Event-Channel: Invalid prefix 0x55335645"},
        packet_case{"readmem_ack_command", event_packet(0x45563355, 0x0801, 1, 2), false,
                    "warning|Event-Channel: Invalid command_id field 2049"},
        packet_case{"command_0x0800", event_packet(0x45563355, 0x0800, 1, 2), false,
                    "warning|Event-Channel: Invalid command_id field 2048"},
        packet_case{"byte_swapped_command", event_packet(0x45563355, 0x000C, 1, 2), false,
                    "warning|Event-Channel: Invalid command_id field 12"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(event_packet_fields, id_timestamp_and_the_whole_packet_are_passed_on)
{
    // Every timestamp byte differs, so a wrong byte order or offset would change the value.
    const auto packet = event_packet(0x45563355, 0x0C00, 0x9001, 0x0102030405060708, 40);
    const auto event = event_channel_base::inspect_event_data_packet(packet);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->event_id, 0x9001);
    EXPECT_EQ(event->timestamp, 0x0102030405060708u);
    // The same pointer means that the entry is a view into the caller's buffer, not a copy. The
    // buffer must outlive the entry.
    EXPECT_EQ(event->packet.data(), packet.data());
    EXPECT_EQ(event->packet.size(), 40u);
}

TEST(event_packet_fields, a_minimal_packet_gives_a_24_byte_view)
{
    const auto packet = event_packet(0x45563355, 0x0C00, 7, 0);
    const auto event = event_channel_base::inspect_event_data_packet(packet);
    ASSERT_TRUE(event.has_value());
    // The view includes the header, so a packet without data gives 24 bytes rather than an empty
    // view.
    EXPECT_EQ(event->packet.size(), 24u);
}

TEST_F(event_channel_start, received_packets_reach_the_callback_only_when_valid)
{
    channel.receive(event_packet(0x45563355, 0x0C00, 0x10, 5));
    channel.receive(event_packet(0x45563355, 0x0800, 0x11, 6));
    channel.receive(event_packet(0x45563355, 0x0C00, 0x12, 7, 10));
    channel.receive(event_packet(0x45563355, 0x0C00, 0x13, 8));
    // 0x11 has a wrong command and 0x12 is cut to 10 bytes. 0x13 arriving after them shows that a
    // bad packet does not stop later ones.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event_id, 0x10);
    EXPECT_EQ(events[1].event_id, 0x13);
}

} // namespace
