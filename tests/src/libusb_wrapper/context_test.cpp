// A libusb context with its event thread, on a machine without USB devices:
// lifetime, hot-plug registration rules and look-ups that find nothing.
#include "libusb_wrapper/context.h"

#include <gtest/gtest.h>

#include "libusb_wrapper/device.h"

namespace {

TEST(context_lifetime, a_hundred_creations_and_destructions_end_without_a_hang_or_leak)
{
    // Each destruction interrupts an event thread waiting in libusb; a lost
    // wake-up would hang here, a leaked thread or context shows under ASan.
    for (int i = 0; i < 100; ++i) {
        auto ctx = libusb_wrapper::context::create();
        ASSERT_TRUE(ctx) << "iteration " << i;
    }
}

TEST(context_lifetime, destruction_with_a_hotplug_callback_set_ends_without_a_hang_or_crash)
{
    for (int i = 0; i < 10; ++i) {
        auto ctx = libusb_wrapper::context::create();
        ASSERT_TRUE(ctx);
        ASSERT_FALSE(ctx->set_hotplug_callback([](const libusb_wrapper::usb_device_ptr&, bool) {}));
    }
}

TEST(context_hotplug, only_one_function_at_a_time)
{
    auto ctx = libusb_wrapper::context::create();
    ASSERT_TRUE(ctx);
    int first_calls = 0;
    ASSERT_FALSE(ctx->set_hotplug_callback([&](const libusb_wrapper::usb_device_ptr&, bool) { ++first_calls; }));
    EXPECT_EQ(ctx->set_hotplug_callback([](const libusb_wrapper::usb_device_ptr&, bool) {}),
              std::errc::permission_denied);
    // Clearing, twice, then setting again.
    EXPECT_FALSE(ctx->set_hotplug_callback({}));
    EXPECT_FALSE(ctx->set_hotplug_callback({}));
    EXPECT_FALSE(ctx->set_hotplug_callback([](const libusb_wrapper::usb_device_ptr&, bool) {}));
    EXPECT_EQ(first_calls, 0);
}

TEST(context_lookups, find_nothing_without_devices)
{
    auto ctx = libusb_wrapper::context::create();
    ASSERT_TRUE(ctx);
    const auto devices = ctx->get_device_list();
    ASSERT_TRUE(devices.has_value()) << devices.error().message();
    EXPECT_TRUE(devices->empty());
    const auto opened = ctx->open_device_by_serial(0x1234, 0x5678, "");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), std::errc::invalid_argument);
}

TEST(empty_handles, fail_instead_of_crashing)
{
    const libusb_wrapper::usb_device_ptr none;
    EXPECT_EQ(none.vendor_id(), 0);
    EXPECT_EQ(none.location_text(), "usb@0.0 ");
    EXPECT_EQ(none.open().error(), std::errc::no_such_device);
    libusb_wrapper::device closed;
    EXPECT_EQ(closed.claim_interface(0).error(), std::errc::no_such_device);
    EXPECT_EQ(closed.clear_halt(0x81), std::errc::no_such_device);
    EXPECT_FALSE(closed.release_interface(0));
    EXPECT_EQ(closed.serial_number().error(), std::errc::no_such_device);
}

} // namespace
