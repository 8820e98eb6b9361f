// The USB3 Vision system opened through the GenTL functions linked into this process,
// connected to the real service among emulated cameras: a USB bus that
// appears reaches the consumer as the module event 0x4001.
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/SystemImpl.h"

#include "support/service_process/service_process.h"
#include "usb_camera/extra_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using namespace GenTL;

TEST(u3v_system_events, a_new_bus_raises_the_interface_list_event)
{
    auto bed = usb_camera::testbed::create();
    ASSERT_TRUE(bed.has_value()) << bed.error();
    service_test::service_sandbox sandbox;
    service_test::service_process program(sandbox, {{"--log-level", "2"}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_output();
    ::setenv("ORV_GENTL_TEST_ROOT", sandbox.root().c_str(), 1);

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system_handle = nullptr;
    ASSERT_EQ(TLOpen(&system_handle), GC_ERR_SUCCESS);
    auto system = Producer::lookup_system(system_handle);
    ASSERT_TRUE(system.has_value());
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(dynamic_cast<Producer::SystemImpl&>(**system).RegisterEvent(EVENT_MODULE, &handle).code, 0);
    auto event = Producer::lookup_event(handle);
    ASSERT_TRUE(event.has_value());

    usb_camera::extra_bus second_bus(**bed);
    ASSERT_NE(second_bus.add_plain_device(), 0);
    std::array<unsigned char, Producer::GenApiEvent::record_bytes> record{};
    size_t size = record.size();
    ASSERT_EQ((*event)->GetData(record.data(), &size, 15000).code, 0) << program.standard_output();
    uint64_t event_id = 0;
    std::memcpy(&event_id, record.data(), sizeof event_id);
    EXPECT_EQ(event_id, 0x4001u);
    EXPECT_EQ(record[Producer::GenApiEvent::data_offset], 0x01);
    EXPECT_EQ(record[Producer::GenApiEvent::data_offset + 1], 0x40);

    event = {};
    system = {};
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    ::unsetenv("ORV_GENTL_TEST_ROOT");
}

} // namespace
