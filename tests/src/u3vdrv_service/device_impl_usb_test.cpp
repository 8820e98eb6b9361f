// The USB3 Vision device object in-process over an emulated camera: a device
// object destroyed from within the camera's device-lost notification, on the
// notifying thread, neither deadlocks nor disturbs the other device objects.
#include "u3vdrv_service/device_impl.h"

#include "gds_helper/logging_fixture.h"
#include "gds_service/service_instance.h"
#include "gds_service/service_instance_base.h"
#include "u3v_device/u3v_device_ref.h"
#include "usb_camera/opened_device_ref.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

constexpr const char* serial = "DIMPL001";

TEST(device_impl_usb_test, a_device_object_destroyed_inside_the_lost_notification)
{
    const auto logging = set_up_quiet_logging(4);
    // The device object's document carries the program's description, which
    // the program's service instance provides.
    ASSERT_FALSE(gds_service::current_service_instance().description().tl_id.empty());
    auto bed = usb_camera::testbed::create(); // before the first libusb context
    ASSERT_TRUE(bed.has_value()) << bed.error();
    (*bed)->add_camera({.serial_number = serial});
    const auto opened = usb_camera::testing::open_device_ref(serial);
    ASSERT_TRUE(opened.reference) << opened.failure;
    const auto& reference = opened.reference;

    auto kept = std::make_shared<u3vdrv_service::device_impl>(gds_service::notification_id_container{},
                                                              gds_service::notification_id_container{}, reference,
                                                              std::weak_ptr<u3vdrv_service::interface_impl>{});
    auto dropped = std::make_shared<u3vdrv_service::device_impl>(gds_service::notification_id_container{},
                                                                 gds_service::notification_id_container{}, reference,
                                                                 std::weak_ptr<u3vdrv_service::interface_impl>{});
    ASSERT_FALSE(kept->set_access_mode(1));
    ASSERT_FALSE(dropped->set_access_mode(2));
    const std::weak_ptr<u3vdrv_service::device_impl> dropped_watch = dropped;

    // The client's last handle goes while the loss is being told (as when its connection closes then).
    constexpr std::uint64_t dropper_key = 1;
    reference->device_lost_listeners().add(dropper_key, [&dropped] { dropped.reset(); });

    std::atomic<bool> told{false};
    std::jthread notifier([&] {
        reference->notify_device_lost();
        told.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!told.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!told.load()) {
        ADD_FAILURE() << "the loss notification never returned";
        std::abort(); // a deadlocked notifier cannot be joined
    }
    notifier.join();
    EXPECT_TRUE(dropped_watch.expired());
    // The other object stays usable as a handle; its camera is gone.
    EXPECT_FALSE(kept->read_mem(0, 4, 0, 0).has_value());
    reference->device_lost_listeners().remove(dropper_key);
    kept.reset();
}

} // namespace
