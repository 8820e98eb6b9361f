// The lost state of a device reference and what its listeners see.
#include "gds_service/device_ref_base.h"

#include <gtest/gtest.h>

namespace {

class plain_device_ref : public gds_service::device_ref_base {};

TEST(device_ref_base, a_new_reference_is_present_unowned_and_at_access_none)
{
    plain_device_ref device;
    EXPECT_FALSE(device.is_device_lost());
    EXPECT_EQ(device.get_access_mode(), gds_service::access_mode::none);
    EXPECT_EQ(device.get_access_owner_name(), "");
    EXPECT_EQ(device.get_stream_channel_owner_name(), "");
}

// Listeners run after the flag is set and may query the device (they are
// called without its mutex), and may remove themselves.
TEST(device_ref_base, listeners_hear_of_the_loss_after_the_device_is_marked_lost)
{
    plain_device_ref device;
    int calls = 0;
    bool lost_when_called = false;
    device.device_lost_listeners().add(1, [&] {
        ++calls;
        lost_when_called = device.is_device_lost();
        device.device_lost_listeners().remove(1);
    });
    device.notify_device_lost();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(lost_when_called);
    EXPECT_TRUE(device.is_device_lost());
    EXPECT_EQ(device.device_lost_listeners().size(), 0u);
}

} // namespace
