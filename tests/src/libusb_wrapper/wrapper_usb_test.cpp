// The libusb wrapper against emulated cameras through the real libusb:
// enumeration, opening by serial number, descriptors, interface claims,
// control and bulk transfers, and hot-plug.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "emulated_bus.h"
#include "gds_helper/log_capture.h"
#include "gds_helper/logging_fixture.h"
#include "libusb_wrapper/bulk_endpoint.h"
#include "libusb_wrapper/context.h"
#include "libusb_wrapper/device.h"
#include "usb_camera/plain_gencp.h"
#include "usb_camera/u3v_protocol.h"

namespace {

using usb_test::bus;
using usb_test::camera_with_serial;
using usb_test::plugged_camera;

// Linux gives its root hubs this vendor id, so it finds the hub without knowing its address.
constexpr std::uint16_t root_hub_vendor = 0x1D6B;
constexpr std::uint8_t control_interface = 0;
// The top bit of an endpoint address is the direction: 0x01 is endpoint 1 towards the device, 0x81
// is endpoint 1 towards the host.
constexpr std::uint8_t control_out = 0x01;
constexpr std::uint8_t control_in = 0x81;

class wrapper_on_emulated_bus : public ::testing::Test {
protected:
    // The result is dropped; the call makes bus() run before the first SetUp of this suite creates
    // a context.
    static void SetUpTestSuite() { bus(); }

    void SetUp() override
    {
        // Each test gets a context of its own. A failed assertion here skips the test body, so the
        // tests use ctx without checking it.
        ctx = libusb_wrapper::context::create();
        ASSERT_TRUE(ctx);
    }

    libusb_wrapper::device open(const usb_camera::camera& cam)
    {
        auto opened = ctx->open_device_by_serial(cam.options().vendor_id, cam.options().product_id,
                                                 cam.options().serial_number);
        // ASSERT_TRUE would not compile in a function that returns a value. After a failure the
        // caller therefore goes on with a default-constructed device. The message is only built on
        // failure, when there is an error to read.
        EXPECT_TRUE(opened.has_value()) << opened.error().message();
        return opened ? std::move(*opened) : libusb_wrapper::device();
    }

    // The fixture outlives the test body, so devices and claim guards that are locals of a test
    // are destroyed before this context.
    std::unique_ptr<libusb_wrapper::context> ctx;
};

TEST_F(wrapper_on_emulated_bus, lists_the_camera_and_its_root_hub)
{
    plugged_camera cam(camera_with_serial("LIST-1"));
    const auto devices = ctx->get_device_list();
    ASSERT_TRUE(devices.has_value()) << devices.error().message();

    const auto root_hub = std::find_if(devices->begin(), devices->end(),
                                       [](const auto& dev) { return dev.vendor_id() == root_hub_vendor; });
    ASSERT_NE(root_hub, devices->end());
    // Bus number and address together pick out one plugged-in device; the ids are compared
    // afterwards, so a wrong id shows up as a mismatch and not as a missing camera.
    const auto camera = std::find_if(devices->begin(), devices->end(), [&](const auto& dev) {
        return dev.bus_number() == cam->bus_number() && dev.device_address() == cam->device_address();
    });
    ASSERT_NE(camera, devices->end());
    EXPECT_EQ(camera->vendor_id(), cam->options().vendor_id);
    EXPECT_EQ(camera->product_id(), cam->options().product_id);
    EXPECT_FALSE(camera->port_numbers().empty());
    EXPECT_EQ(camera->location_text(), fmt::format("usb@{}.{} ", cam->bus_number(), cam->device_address()));

    const auto descriptor = camera->device_descriptor();
    ASSERT_TRUE(descriptor.has_value());
    // A USB device descriptor is 18 bytes long, and its first byte holds that length.
    EXPECT_EQ(descriptor->bLength, 18);
    const auto config = camera->active_config_descriptor();
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_GE((*config)->bNumInterfaces, 3);
}

TEST_F(wrapper_on_emulated_bus, opens_by_serial_number_and_reads_the_identity_strings)
{
    plugged_camera first(camera_with_serial("SERIAL-A"));
    usb_camera::camera_options options = camera_with_serial("SERIAL-B");
    options.vendor_name = "Second Optics";
    plugged_camera second(options);

    auto dev = open(*second);
    ASSERT_TRUE(dev.native_handle());
    // The address proves which of the two cameras was opened, independently of the strings read
    // from it below.
    EXPECT_EQ(dev.usb_device().device_address(), second->device_address());
    // A string that cannot be read becomes "?", so the failure is reported as a mismatch instead
    // of reading a missing value.
    EXPECT_EQ(dev.serial_number().value_or("?"), "SERIAL-B");
    EXPECT_EQ(dev.product().value_or("?"), second->options().model_name);
    EXPECT_EQ(dev.manufacturer().value_or("?"), second->options().vendor_name);
}

TEST_F(wrapper_on_emulated_bus, open_by_serial_finds_no_other_serial)
{
    plugged_camera cam(camera_with_serial("ONLY-ONE"));
    struct row {
        std::uint16_t vendor_id;
        std::uint16_t product_id;
        std::string_view serial;
    };
    // Each row misses by one detail: a shortened serial, a trailing space, an empty serial, or the
    // right serial under the next product id. The cast is needed because adding 1 yields an int,
    // which braces would refuse to narrow.
    for (const auto [vendor_id, product_id, serial] :
         {row{cam->options().vendor_id, cam->options().product_id, "ONLY-ON"},
          row{cam->options().vendor_id, cam->options().product_id, "ONLY-ONE "},
          // An empty serial only matches a camera whose serial is empty or unreadable.
          row{cam->options().vendor_id, cam->options().product_id, ""},
          row{cam->options().vendor_id, static_cast<std::uint16_t>(cam->options().product_id + 1), "ONLY-ONE"}}) {
        const auto opened = ctx->open_device_by_serial(vendor_id, product_id, serial);
        ASSERT_FALSE(opened.has_value()) << serial;
        EXPECT_EQ(opened.error(), std::errc::invalid_argument);
    }
}

TEST_F(wrapper_on_emulated_bus, open_by_empty_serial_takes_the_camera_without_one)
{
    plugged_camera named(camera_with_serial("HAS-SERIAL"));
    plugged_camera unnamed(camera_with_serial(""));
    auto opened = ctx->open_device_by_serial(unnamed->options().vendor_id, unnamed->options().product_id, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    // Success alone would not show which camera was taken, so the address is compared with that of
    // the camera without a serial.
    EXPECT_EQ(opened->usb_device().device_address(), unnamed->device_address());
}

TEST_F(wrapper_on_emulated_bus, claims_are_exclusive_until_released)
{
    plugged_camera cam(camera_with_serial("CLAIM-1"));
    // Two handles to one camera: a claim belongs to the handle that made it, which is what lets
    // the second one be refused.
    auto first = open(*cam);
    auto second = open(*cam);
    {
        auto guard = first.claim_interface(control_interface);
        ASSERT_TRUE(guard.has_value()) << guard.error().message();
        EXPECT_EQ(second.claim_interface(control_interface).error(), std::errc::device_or_resource_busy);
        // release() returns an error code, so false means success. The second call shows that
        // releasing again is no error, although the guard no longer holds the interface.
        EXPECT_FALSE(guard->release());
        EXPECT_FALSE(guard->release());
        // This guard lives only to the end of the block, which is what frees the interface for the
        // last claim below.
        auto taken = second.claim_interface(control_interface);
        EXPECT_TRUE(taken.has_value());
    }
    // The guard of the second handle released the interface on destruction.
    EXPECT_TRUE(first.claim_interface(control_interface).has_value());
}

TEST_F(wrapper_on_emulated_bus, control_transfer_reads_the_device_descriptor)
{
    plugged_camera cam(camera_with_serial("CONTROL-1"));
    auto dev = open(*cam);
    // The buffer is exactly one device descriptor long, so a complete answer fills it.
    std::array<std::uint8_t, 18> reply{};
    // GET_DESCRIPTOR(DEVICE), standard request to the device.
    const auto received = dev.control_transfer_in(0x00, 6, 0x0100, 0, reply, 1000);
    ASSERT_TRUE(received.has_value()) << received.error().message();
    EXPECT_EQ(*received, 18u);
    const auto descriptor = dev.usb_device().device_descriptor();
    ASSERT_TRUE(descriptor.has_value());
    EXPECT_EQ(reply[0], 18);
    // Byte 1 is the descriptor type; 1 means device, the same 1 as in the high byte of the
    // requested value 0x0100.
    EXPECT_EQ(reply[1], 1);
    // The raw reply is little-endian while libusb's descriptor fields are in host order, so the
    // bytes are joined by hand: 0x34 followed by 0x12 gives 0x1234.
    EXPECT_EQ(reply[8] | (reply[9] << 8), descriptor->idVendor);
    EXPECT_EQ(reply[10] | (reply[11] << 8), descriptor->idProduct);
}

TEST_F(wrapper_on_emulated_bus, string_descriptor_of_a_missing_index_fails)
{
    plugged_camera cam(camera_with_serial("STRING-1"));
    auto dev = open(*cam);
    EXPECT_FALSE(dev.string_descriptor(200).has_value());
}

TEST_F(wrapper_on_emulated_bus, bulk_round_trip_reads_a_register)
{
    plugged_camera cam(camera_with_serial("BULK-1"));
    auto dev = open(*cam);
    // libusb requires the interface to be claimed before its endpoints are used, so the guard has
    // to stay alive until the last transfer.
    auto guard = dev.claim_interface(control_interface);
    ASSERT_TRUE(guard.has_value()) << guard.error().message();

    const libusb_wrapper::bulk_endpoint out(dev, control_out);
    const libusb_wrapper::bulk_endpoint in(dev, control_in);
    // The 7 is the request id, which the acknowledge must repeat; 64 is the number of bytes to
    // read.
    auto request = usb_camera::plain::make_readmem(7, usb_camera::u3v::abrm::manufacturer_name, 64);
    const auto sent = out.transfer(request, 1000);
    ASSERT_TRUE(sent.has_value()) << sent.error().message();
    EXPECT_EQ(*sent, request.size());

    std::array<std::uint8_t, 1024> ack{};
    const auto received = in.transfer(ack, 1000);
    ASSERT_TRUE(received.has_value()) << received.error().message();
    // A 12-byte header and the 64 bytes asked for make 76. The buffer is larger, so the transfer
    // ends with the device's short answer, not with a full buffer.
    ASSERT_EQ(*received, 12u + 64u);
    EXPECT_EQ(ack[6] | (ack[7] << 8), usb_camera::u3v::readmem_ack);
    EXPECT_EQ(ack[10] | (ack[11] << 8), 7);
    // The name ends at its first zero byte. Because the buffer starts zeroed and only 76 bytes
    // arrive, even a name filling all 64 bytes would be terminated.
    const std::string name(reinterpret_cast<const char*>(ack.data() + 12));
    EXPECT_EQ(name, cam->options().vendor_name);
}

TEST_F(wrapper_on_emulated_bus, bulk_read_without_data_times_out)
{
    plugged_camera cam(camera_with_serial("BULK-2"));
    auto dev = open(*cam);
    auto guard = dev.claim_interface(control_interface);
    ASSERT_TRUE(guard.has_value());
    std::array<std::uint8_t, 64> buffer{};
    // No request was sent before this read, so the camera has nothing to answer and the 100 ms run
    // out.
    const auto received = dev.bulk_transfer_in(control_in, buffer, 100);
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), std::errc::timed_out);
}

// Only the context's event thread completes a synchronous transfer: one
// started on that thread (from a hot-plug function) fails at once instead of
// waiting for itself.
TEST_F(wrapper_on_emulated_bus, a_synchronous_transfer_on_the_event_thread_fails_busy)
{
    plugged_camera cam(camera_with_serial("EVENT-THREAD-1"));
    auto dev = open(*cam);
    auto guard = dev.claim_interface(control_interface);
    ASSERT_TRUE(guard.has_value());
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::error_code> outcome;
    ASSERT_FALSE(ctx->set_hotplug_callback([&](const libusb_wrapper::usb_device_ptr&, bool left) {
        // Only arrivals try the transfer; a departure must not overwrite the outcome.
        if (left)
            return;
        std::array<std::uint8_t, 64> buffer{};
        const auto received = dev.bulk_transfer_in(control_in, buffer, 100);
        std::lock_guard lock(mutex);
        // An empty error code stands for success, so even a transfer that wrongly succeeds sets
        // the outcome: the wait ends and the comparison with busy fails, rather than the wait
        // running out.
        outcome = received ? std::error_code() : received.error();
        changed.notify_all();
    }));
    plugged_camera arriving(camera_with_serial("EVENT-THREAD-2"));
    std::unique_lock lock(mutex);
    // The predicate also covers a function that finished before this wait began, when its
    // notification would have been missed.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, std::errc::device_or_resource_busy);
    // Holding the mutex any longer would block a hot-plug function that still has an outcome to
    // store.
    lock.unlock();
    ASSERT_FALSE(ctx->set_hotplug_callback({}));
    // Off the event thread the same transfer runs (and times out: no data).
    std::array<std::uint8_t, 64> buffer{};
    const auto received = dev.bulk_transfer_in(control_in, buffer, 100);
    ASSERT_FALSE(received.has_value());
    EXPECT_EQ(received.error(), std::errc::timed_out);
}

TEST_F(wrapper_on_emulated_bus, transfers_after_unplug_report_no_device)
{
    plugged_camera cam(camera_with_serial("GONE-1"));
    auto dev = open(*cam);
    auto guard = dev.claim_interface(control_interface);
    ASSERT_TRUE(guard.has_value());
    // The handle and its claim are still open when the camera goes, so the read below meets a
    // vanished device, not a closed handle.
    bus().unplug(*cam);
    std::array<std::uint8_t, 64> buffer{};
    const auto received = dev.bulk_transfer_in(control_in, buffer, 100);
    ASSERT_FALSE(received.has_value());
    // The same read on a camera that is present but silent gives timed_out; the two errors must
    // stay distinguishable.
    EXPECT_EQ(received.error(), std::errc::no_such_device);
}

TEST_F(wrapper_on_emulated_bus, hotplug_reports_arrival_and_departure)
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint8_t, bool>> seen; // address, left
    // Registered before the camera is added, so that its arrival cannot be missed.
    ASSERT_FALSE(ctx->set_hotplug_callback([&](const libusb_wrapper::usb_device_ptr& dev, bool left) {
        std::lock_guard lock(mutex);
        seen.emplace_back(dev.device_address(), left);
        changed.notify_all();
    }));
    // Waits for a total number of events, not for the next one, so events that came earlier count.
    // Returns false after five seconds.
    auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    };

    auto& cam = bus().add_camera(camera_with_serial("HOTPLUG-1"));
    // Copied while the camera is plugged in, because it is compared after the unplugging.
    const std::uint8_t address = cam.device_address();
    // Seeing the arrival before unplugging keeps the two events apart and their order fixed.
    ASSERT_TRUE(wait_for(1));
    bus().unplug(cam);
    ASSERT_TRUE(wait_for(2));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0], std::make_pair(address, false));
    EXPECT_EQ(seen[1], std::make_pair(address, true));
}

TEST_F(wrapper_on_emulated_bus, a_throwing_hotplug_function_is_logged_and_stays_registered)
{
    auto logging = set_up_quiet_logging(gds_helper::log::level::warn);
    log_capture capture;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> seen; // left
    ASSERT_FALSE(ctx->set_hotplug_callback([&](const libusb_wrapper::usb_device_ptr&, bool left) {
        {
            // The event is recorded before the throw, so the waiting test sees the arrival even
            // though the function fails. The inner block releases the mutex first.
            std::lock_guard lock(mutex);
            seen.push_back(left);
            changed.notify_all();
        }
        if (!left)
            throw std::runtime_error("arrival refused");
    }));
    auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= count; });
    };

    auto& cam = bus().add_camera(camera_with_serial("HOTPLUG-THROW"));
    ASSERT_TRUE(wait_for(1));
    bus().unplug(cam);
    // A second event can only be recorded if the function is still registered after its exception.
    ASSERT_TRUE(wait_for(2));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    // Hot-plug functions run one after another on the event thread, so the arrival's error is
    // already logged once the departure has been recorded.
    EXPECT_NE(capture.text().find("error|Hot-plug callback failed with an exception: arrival refused"),
              std::string::npos)
        << capture.text();
}

} // namespace
