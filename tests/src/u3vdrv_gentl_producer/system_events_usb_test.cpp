// The USB3 Vision system opened through the GenTL functions linked into this process,
// connected to the real service among emulated cameras: a USB bus that
// appears reaches the consumer as the module event 0x4001, a camera plugged
// into an interface's bus as the interface's module event 0x3001.
#include "gentl_producer/GenApiEvent.h"
#include "gentl_producer/HandleLookup.h"
#include "gentl_producer/ISystem.h"
#include "gentl_producer/InterfaceImpl.h"
#include "gentl_producer/SystemImpl.h"

#include "support/service_process/service_process.h"
#include "usb_camera/extra_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace GenTL;

usb_camera::testbed& emulated_bus()
{
    // Before any libusb context of this process and before the service starts.
    static auto made = usb_camera::testbed::create();
    if (!made) {
        ADD_FAILURE() << "no emulated USB bus: " << made.error();
        std::abort();
    }
    return **made;
}

std::optional<uint64_t> take_event_id(Producer::IEvent& event, std::vector<unsigned char>& data)
{
    std::array<unsigned char, Producer::GenApiEvent::record_bytes> record{};
    size_t size = record.size();
    if (event.GetData(record.data(), &size, 15000).failed())
        return std::nullopt;
    uint64_t event_id = 0;
    uint64_t data_size = 0;
    std::memcpy(&event_id, record.data(), sizeof event_id);
    std::memcpy(&data_size, record.data() + Producer::GenApiEvent::size_offset, sizeof data_size);
    const unsigned char* first = record.data() + Producer::GenApiEvent::data_offset;
    data.assign(first, first + std::min<uint64_t>(data_size, 2));
    return event_id;
}

TEST(u3v_system_events, a_new_bus_raises_the_interface_list_event)
{
    usb_camera::testbed& bed = emulated_bus();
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

    usb_camera::extra_bus second_bus(bed);
    ASSERT_NE(second_bus.add_plain_device(), 0);
    std::vector<unsigned char> data;
    EXPECT_EQ(take_event_id(**event, data), 0x4001u) << program.standard_output();
    EXPECT_EQ(data, (std::vector<unsigned char>{0x01, 0x40}));

    event = {};
    system = {};
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    ::unsetenv("ORV_GENTL_TEST_ROOT");
}

} // namespace

namespace {

TEST(u3v_system_events, a_plugged_camera_raises_the_device_list_event)
{
    usb_camera::testbed& bed = emulated_bus();
    service_test::service_sandbox sandbox;
    service_test::service_process program(sandbox, {{"--log-level", "2"}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_output();
    ::setenv("ORV_GENTL_TEST_ROOT", sandbox.root().c_str(), 1);

    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    TL_HANDLE system_handle = nullptr;
    ASSERT_EQ(TLOpen(&system_handle), GC_ERR_SUCCESS);
    // The bus of the emulated cameras; discovery may still run.
    IF_HANDLE iface = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (iface == nullptr && std::chrono::steady_clock::now() < deadline) {
        uint32_t count = 0;
        if (TLUpdateInterfaceList(system_handle, nullptr, 1000) == GC_ERR_SUCCESS &&
            TLGetNumInterfaces(system_handle, &count) == GC_ERR_SUCCESS && count > 0) {
            char id[256] = {};
            size_t size = sizeof id;
            if (TLGetInterfaceID(system_handle, 0, id, &size) == GC_ERR_SUCCESS)
                (void)TLOpenInterface(system_handle, id, &iface);
        }
        if (iface == nullptr)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(iface, nullptr) << program.standard_output();
    auto found = Producer::lookup_interface(iface);
    ASSERT_TRUE(found.has_value());
    EVENT_HANDLE handle = nullptr;
    ASSERT_EQ(dynamic_cast<Producer::InterfaceImpl&>(**found).RegisterEvent(EVENT_MODULE, &handle).code, 0);
    auto event = Producer::lookup_event(handle);
    ASSERT_TRUE(event.has_value());

    bed.add_camera({});
    std::vector<unsigned char> data;
    EXPECT_EQ(take_event_id(**event, data), 0x3001u) << program.standard_output();
    EXPECT_EQ(data, (std::vector<unsigned char>{0x01, 0x30}));
    uint32_t devices = 0;
    EXPECT_EQ(IFUpdateDeviceList(iface, nullptr, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(IFGetNumDevices(iface, &devices), GC_ERR_SUCCESS);
    EXPECT_GE(devices, 1u);

    event = {};
    found = {};
    EXPECT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    ::unsetenv("ORV_GENTL_TEST_ROOT");
}

} // namespace
