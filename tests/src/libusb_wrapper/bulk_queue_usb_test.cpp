// The bulk queue on an emulated camera's event endpoint through the real
// libusb: transfers stay in flight, data arrives, stop accounts for every
// transfer, also when the camera is unplugged on the way.
#include "libusb_wrapper/bulk_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "emulated_bus.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/context.h"

namespace {

using namespace std::chrono_literals;
using usb_test::bus;
using usb_test::camera_with_serial;
using usb_test::plugged_camera;

// Collects what the queue's callback sees; runs on the event thread.
struct received_packets {
    // Guards packets, which the event thread fills while the test thread reads; a test that looks
    // at packets directly takes this lock itself.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> packets;

    // Copies the bytes, so a packet stays readable after the callback has returned.
    void add(std::span<const std::uint8_t> data)
    {
        std::lock_guard lock(mutex);
        packets.emplace_back(data.begin(), data.end());
        changed.notify_all();
    }
    bool wait_for(std::size_t count)
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so packets that came in before the call count
        // too. False means that fewer than count arrived within 5 s.
        return changed.wait_for(lock, 5s, [&] { return packets.size() >= count; });
    }
};

class bulk_queue_on_emulated_camera : public ::testing::Test {
protected:
    // Makes the testbed before SetUp creates a libusb context, the order that emulated_bus.h asks
    // for.
    static void SetUpTestSuite() { bus(); }

    void SetUp() override
    {
        ctx = libusb_wrapper::context::create();
        ASSERT_TRUE(ctx);
        auto opened = ctx->open_device_by_serial(cam->options().vendor_id, cam->options().product_id,
                                                 cam->options().serial_number);
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        dev = std::move(*opened);
        event = usb_test::find_interface(dev, 1);
        // find_interface returns zeros when nothing matches, so endpoint 0 means that the camera
        // shows no event interface.
        ASSERT_NE(event.endpoint, 0);
        auto claimed = dev.claim_interface(event.number);
        ASSERT_TRUE(claimed.has_value()) << claimed.error().message();
        guard = std::move(*claimed);
        // Events on, written inside the camera: this test is about the queue.
        const std::uint8_t enable[] = {1, 0, 0, 0};
        // The four bytes are a little-endian 1. Writing them from the inside spares the test the
        // control interface, which it does not claim.
        ASSERT_EQ(cam->write_memory(usb_test::eirm_address_of(*cam), enable), 0);
    }

    // Waits until the queue has this many transfers in flight.
    bool wait_in_flight(const libusb_wrapper::bulk_queue& queue, std::size_t count)
    {
        const auto limit = std::chrono::steady_clock::now() + 5s;
        // The count changes on the event thread, so it is polled. Only an exact match ends the
        // wait with true; after 5 s it gives up with false.
        while (queue.in_flight_count() != count) {
            if (std::chrono::steady_clock::now() > limit)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // GoogleTest builds a new fixture object for each test, so the counter has to be static to
    // give the cameras distinct serial numbers: QUEUE-1, QUEUE-2 and so on.
    static inline int serial_counter = 0;
    // Members are destroyed from the last to the first: the guard goes before the device, the
    // device before the context, and the camera is unplugged last. Keep this order when adding
    // members.
    plugged_camera cam{camera_with_serial("QUEUE-" + std::to_string(++serial_counter))};
    std::unique_ptr<libusb_wrapper::context> ctx;
    libusb_wrapper::device dev;
    libusb_wrapper::device_interface_guard guard;
    usb_test::usb3_vision_interface event;
    received_packets received;
};

TEST_F(bulk_queue_on_emulated_camera, keeps_n_transfers_in_flight_and_delivers_every_packet)
{
    // The callback uses the fixture's received; the queue is a local of the test body and so is
    // gone before that member is destroyed.
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    // configure returns an error that tests true on failure, hence ASSERT_FALSE for success.
    ASSERT_FALSE(queue.configure(4, 1024));
    EXPECT_EQ(queue.in_flight_count(), 4u);

    // Ten events are more than the four transfers, so all of them arrive only if finished
    // transfers are submitted again.
    for (std::uint16_t id = 1; id <= 10; ++id)
        cam->send_event(id);
    ASSERT_TRUE(received.wait_for(10));
    ASSERT_TRUE(wait_in_flight(queue, 4));
    // Declared after the queue, the lock is released before the queue's destructor runs; a
    // callback still under way then could not block in add.
    std::lock_guard lock(received.mutex);
    for (std::size_t i = 0; i < received.packets.size(); ++i) {
        const auto& packet = received.packets[i];
        ASSERT_GE(packet.size(), 24u);
        // Bytes 14 and 15 hold the event id, low byte first. Packet 0 must carry id 1 and packet 9
        // id 10, which checks the order as well as the number.
        EXPECT_EQ(packet[14] | (packet[15] << 8), static_cast<int>(i + 1));
    }
}

TEST_F(bulk_queue_on_emulated_camera, a_throwing_callback_is_logged_and_the_queue_keeps_running)
{
    auto logging = set_up_quiet_logging(gds_helper::log::level::warn);
    log_capture capture;
    bool refused = false;
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [&](auto data) {
        // exchange returns the old value and leaves true behind: the first call sees false and
        // throws, later calls see true and go on to add.
        if (!std::exchange(refused, true))
            throw std::runtime_error("first event refused");
        received.add(data);
    });
    ASSERT_FALSE(queue.configure(2, 1024));
    for (std::uint16_t id = 1; id <= 4; ++id)
        cam->send_event(id);
    // Four events are sent but the first one ends in the exception, so only three are recorded.
    ASSERT_TRUE(received.wait_for(3));
    // Both transfers must be in flight again, including the one whose callback threw.
    ASSERT_TRUE(wait_in_flight(queue, 2));
    queue.stop();
    EXPECT_NE(capture.text().find(
                  "error|Completion callback of a bulk transfer failed with an exception: first event refused"),
              std::string::npos)
        << capture.text();
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.packets.size(), 3u);
    // The first recorded packet is event 2, since event 1 was refused.
    EXPECT_EQ(received.packets[0].at(14), 2);
}

TEST_F(bulk_queue_on_emulated_camera, stop_cancels_and_waits_for_every_transfer)
{
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    ASSERT_FALSE(queue.configure(3, 1024));
    queue.stop();
    // Read without waiting: the count must already be zero when stop returns.
    EXPECT_EQ(queue.in_flight_count(), 0u);
    // Stopped means stopped: an event now stays in the camera.
    cam->send_event(1);
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(received.mutex);
    EXPECT_TRUE(received.packets.empty());
}

TEST_F(bulk_queue_on_emulated_camera, can_be_configured_again_after_stop)
{
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    ASSERT_FALSE(queue.configure(2, 1024));
    queue.stop();
    // The second setup differs in both values, so the count of 5 cannot be a leftover of the first
    // two transfers.
    ASSERT_FALSE(queue.configure(5, 512));
    EXPECT_EQ(queue.in_flight_count(), 5u);
    cam->send_event(9);
    ASSERT_TRUE(received.wait_for(1));
}

TEST_F(bulk_queue_on_emulated_camera, unplug_ends_every_transfer_and_stop_still_returns)
{
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    ASSERT_FALSE(queue.configure(3, 1024));
    // The fixture's camera checks plugged() in its destructor, so unplugging here does not lead to
    // a second unplug.
    bus().unplug(*cam);
    // Each transfer ends with "no device" and is not submitted again.
    ASSERT_TRUE(wait_in_flight(queue, 0));
    queue.stop();
    EXPECT_EQ(queue.in_flight_count(), 0u);
}

TEST_F(bulk_queue_on_emulated_camera, stop_right_after_unplug_accounts_for_every_transfer)
{
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    ASSERT_FALSE(queue.configure(8, 1024));
    bus().unplug(*cam);
    // No wait_in_flight comes before this call, unlike in the test above: some of the eight
    // transfers may still be ending when stop begins.
    queue.stop();
    EXPECT_EQ(queue.in_flight_count(), 0u);
}

TEST_F(bulk_queue_on_emulated_camera, halt_and_clear_leave_the_endpoint_usable)
{
    libusb_wrapper::bulk_queue queue(dev, event.endpoint, [this](auto data) { received.add(data); });
    // Called before configure, while the queue has no transfers yet; an event must still arrive
    // afterwards.
    queue.halt_endpoint_and_clear();
    ASSERT_FALSE(queue.configure(2, 1024));
    cam->send_event(3);
    ASSERT_TRUE(received.wait_for(1));
}

} // namespace
