// The event channel on an emulated camera through the real libusb: start
// enables events in the camera, events reach the callback, and destruction
// stops the queue and releases the event interface. Register access goes
// over GenCP with the test side's plain client, not the service's channel.
#include "u3v_device/event_channel_libusb.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "emulated_bus.h"
#include "gds_helper/log/log.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/context.h"
#include "u3v_device/u3v_device_interface.h"
#include "plain_gencp_device.h"

namespace {

using namespace std::chrono_literals;
using usb_test::bus;
using usb_test::plugged_camera;

using usb_test::plain_gencp_device;

// Runs the libusb event channel against an emulated camera, from enabling events to unplugging.
// Each test calls start_camera, which plugs in and opens a camera and finds its event interface,
// then create_channel, and in most cases start(). Events come back through the channel's callback
// into received_events, whose mutex and condition variable hand them to the waiting test. The
// channel works on the fixture's registers and device, so it lives in a local variable of the test
// and is gone before TearDown closes them.
struct received_events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> events;

    void add(const u3vdrv::u3v_event_entry& event)
    {
        std::lock_guard lock(mutex);
        // The entry only views the received packet, so the bytes are copied while the callback
        // runs.
        events.emplace_back(event.event_id, std::vector<std::uint8_t>(event.packet.begin(), event.packet.end()));
        changed.notify_all();
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate also counts events that came in before the wait began. After five seconds
        // without enough of them the result is false, so a lost event fails the test instead of
        // hanging it.
        return changed.wait_for(lock, 5s, [&] { return events.size() >= count; });
    }
};

class event_channel_on_emulated_camera : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus(); }

    void start_camera(usb_camera::camera_options options)
    {
        // Replaces any serial number in the options. The counter is shared by the tests, giving
        // EVENTS-1, EVENTS-2 and so on, so opening by serial number finds this test's camera.
        options.serial_number = "EVENTS-" + std::to_string(++serial_counter);
        cam.emplace(std::move(options));
        ASSERT_NO_FATAL_FAILURE(usb_test::open_with_control(*cam, ctx, dev, control));
        registers.emplace(dev.native_handle());
        event = usb_test::find_interface(dev, 1);
        // Endpoint 0 is the control endpoint on USB and cannot carry events.
        ASSERT_NE(event.endpoint, 0);
    }

    std::expected<std::shared_ptr<u3vdrv::impl::event_channel_base>, std::error_code> create_channel()
    {
        // Claims the event interface already here; the camera's registers are left for start().
        return u3vdrv::impl::libusb::create_event_channel(
            *registers, usb_test::eirm_address_of(**cam),
            [this](const u3vdrv::u3v_event_entry& entry) { received.add(entry); }, dev, event.number,
            event.endpoint);
    }

    void TearDown() override
    {
        // Users go before what they use: the register client works on the device's handle, the
        // control guard holds an interface of that device, and the device has to be closed before
        // its libusb context ends. The camera is unplugged last.
        registers.reset();
        control.release();
        dev = {};
        ctx.reset();
        cam.reset();
    }

    static inline int serial_counter = 0;
    std::optional<plugged_camera> cam;
    std::unique_ptr<libusb_wrapper::context> ctx;
    libusb_wrapper::device dev;
    libusb_wrapper::device_interface_guard control;
    std::optional<plain_gencp_device> registers;
    usb_test::usb3_vision_interface event;
    received_events received;
};

TEST_F(event_channel_on_emulated_camera, start_enables_events_and_they_reach_the_callback)
{
    start_camera({});
    auto channel = create_channel();
    ASSERT_TRUE(channel.has_value()) << channel.error().message();
    ASSERT_FALSE((*channel)->start(3));
    EXPECT_TRUE((*cam)->events_enabled());

    const std::uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
    (*cam)->send_event(0x9001, data);
    (*cam)->send_event(0x9002);
    // Wait before taking the mutex: wait_for() locks it itself, and the callback needs it to add
    // events.
    ASSERT_TRUE(received.wait_for(2));
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.events[0].first, 0x9001);
    // 24 header bytes plus the 4 data bytes, so the data begins at index 24. The second event has
    // no data and stays at 24.
    ASSERT_EQ(received.events[0].second.size(), 28u);
    EXPECT_EQ(received.events[0].second[24], 0xDE);
    EXPECT_EQ(received.events[1].first, 0x9002);
    EXPECT_EQ(received.events[1].second.size(), 24u);
}

TEST_F(event_channel_on_emulated_camera, malformed_packets_are_logged_and_dropped)
{
    // Warn level keeps the trace line of each accepted packet out of the text compared below.
    const auto logging = set_up_quiet_logging(gds_helper::log::level::warn);
    log_capture capture;
    start_camera({});
    auto channel = create_channel();
    ASSERT_TRUE(channel.has_value());
    ASSERT_FALSE((*channel)->start(3));

    // Event 0x7001 with timestamp 0, then three variants that break one check each.
    constexpr std::array<std::uint8_t, 24> header{0x55, 0x33, 0x56, 0x45, 0, 0, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0x01, 0x70};
    const std::vector<std::uint8_t> valid(header.begin(), header.end());
    std::vector<std::uint8_t> wrong_prefix(header.begin(), header.end());
    // Byte 3 is the highest of the little-endian prefix, so 0x45563355 becomes 0x43563355.
    wrong_prefix.at(3) = 0x43;
    std::vector<std::uint8_t> wrong_command(header.begin(), header.end());
    // Bytes 6 and 7 hold the command, low byte first: 00 08 is 0x0800, logged as 2048.
    wrong_command.at(6) = 0x00;
    wrong_command.at(7) = 0x08;
    // Only the last timestamp byte is missing, so the size is the one thing wrong.
    const std::vector<std::uint8_t> too_short(header.begin(), header.begin() + 23);
    // The valid packet sits between bad ones, which shows that reception goes on after a drop.
    for (const auto& packet : {too_short, wrong_prefix, valid, wrong_command})
        (*cam)->send_event_packet(packet);
    // Packets complete in order: once this event is in, the others were handled.
    (*cam)->send_event(0x7002);
    ASSERT_TRUE(received.wait_for(2));

    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.events.size(), 2u);
    EXPECT_EQ(received.events[0].first, 0x7001);
    EXPECT_EQ(received.events[1].first, 0x7002);
    EXPECT_EQ(capture.text(), "warning|Event-Channel: Invalid packet size 23\n"
                              "warning|Event-Channel: Invalid prefix 0x43563355\n"
                              "warning|Event-Channel: Invalid command_id field 2048\n");
}

TEST_F(event_channel_on_emulated_camera, a_camera_announcing_a_huge_transfer_length_still_delivers)
{
    usb_camera::camera_options options;
    // The largest length that start() accepts. It is capped to 65536 bytes per transfer, and the
    // event must still arrive.
    options.maximum_event_transfer_length = 100000000;
    start_camera(options);
    auto channel = create_channel();
    ASSERT_TRUE(channel.has_value());
    ASSERT_FALSE((*channel)->start(3));
    (*cam)->send_event(0x4242);
    ASSERT_TRUE(received.wait_for(1));
}

TEST_F(event_channel_on_emulated_camera, a_transfer_length_below_32_fails_the_start)
{
    usb_camera::camera_options options;
    options.maximum_event_transfer_length = 31;
    start_camera(options);
    auto channel = create_channel();
    ASSERT_TRUE(channel.has_value());
    // Creation succeeds because the length is not checked until start(). The failure has to leave
    // events disabled in the camera.
    EXPECT_EQ((*channel)->start(3), std::errc::no_buffer_space);
    EXPECT_FALSE((*cam)->events_enabled());
}

TEST_F(event_channel_on_emulated_camera, destruction_stops_the_queue_and_releases_the_interface)
{
    start_camera({});
    // A second handle to the same camera. Interface claims belong to a handle, so its attempts
    // show whether the channel holds the interface.
    auto other = ctx->open_device_by_serial((*cam)->options().vendor_id, (*cam)->options().product_id,
                                            (*cam)->options().serial_number);
    ASSERT_TRUE(other.has_value());
    {
        auto channel = create_channel();
        ASSERT_TRUE(channel.has_value());
        // No stop() follows: leaving the scope must be enough to end the queue and give the
        // interface back.
        ASSERT_FALSE((*channel)->start(3));
        // The interface is the channel's while it lives.
        EXPECT_EQ(other->claim_interface(event.number).error(), std::errc::device_or_resource_busy);
    }
    EXPECT_TRUE(other->claim_interface(event.number).has_value());
}

TEST_F(event_channel_on_emulated_camera, a_claimed_event_interface_fails_the_creation)
{
    start_camera({});
    auto other = ctx->open_device_by_serial((*cam)->options().vendor_id, (*cam)->options().product_id,
                                            (*cam)->options().serial_number);
    ASSERT_TRUE(other.has_value());
    // Kept in a variable so that the claim lasts while create_channel() tries; a temporary would
    // release it at once.
    auto held = other->claim_interface(event.number);
    ASSERT_TRUE(held.has_value());
    const auto channel = create_channel();
    ASSERT_FALSE(channel.has_value());
    // The busy interface is reported by the creation itself, before any start().
    EXPECT_EQ(channel.error(), std::errc::device_or_resource_busy);
}

TEST_F(event_channel_on_emulated_camera, unplug_with_events_queued_leaves_a_channel_that_destroys_cleanly)
{
    start_camera({});
    auto channel = create_channel();
    ASSERT_TRUE(channel.has_value());
    ASSERT_FALSE((*channel)->start(3));
    // The channel is still started, so its destruction has to finish the queue with the camera
    // gone.
    bus().unplug(**cam);
    // Resets the shared pointer inside the expected. It is the test's only owner, so the channel
    // is destroyed here, while the context and device still exist. Returning from this call is the
    // whole check.
    channel->reset();
}

} // namespace
