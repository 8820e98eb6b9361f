// The remote system object of the real service among emulated cameras: the
// USB host adapters are the client's interfaces, and a bus that appears
// raises the client's interface-list notification id.
#include "support/service_process/service_client.h"
#include "support/service_process/service_process.h"

#include "gds_shared/gds_ipc_interface/service_records.h"
#include "usb_camera/extra_bus.h"
#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {

using interface_list = std::vector<gds_ipc_interface::interface_info>;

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

bool lists_bus(const interface_list& interfaces, std::string_view bus)
{
    for (const auto& each : interfaces)
        if (each.id.find(bus) != std::string::npos)
            return true;
    return false;
}

TEST(system_object_usb, adapters_are_interfaces_and_a_new_bus_raises_the_list_id)
{
    usb_camera::testbed& bed = emulated_bus();
    bed.add_camera({});

    service_test::service_sandbox sandbox;
    service_test::service_process program(sandbox, {{"--log-level", "2"}});
    ASSERT_TRUE(program.wait_listening()) << program.standard_output();
    service_test::service_client client(sandbox);
    ASSERT_TRUE(client.connected()) << client.connect_error().message();
    const auto system = client.create_service_instance();
    ASSERT_TRUE(system.has_value());
    const auto list_id = client.call_as<std::uint64_t>(*system, "get_interface_list_notification_id");
    ASSERT_TRUE(list_id.has_value());

    // Discovery runs on its own thread: the first pass may still be under way.
    interface_list interfaces;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!lists_bus(interfaces, "Bus 001") && std::chrono::steady_clock::now() < deadline) {
        interfaces = client.call_as<interface_list>(*system, "enum_interfaces").value_or(interface_list{});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(lists_bus(interfaces, "Bus 001")) << program.standard_output();
    EXPECT_EQ(interfaces.front().tl_type, "U3V");
    EXPECT_EQ(interfaces.front().network_block, gds_ipc_interface::interface_network_block{});

    client.forget_notifications();
    {
        usb_camera::extra_bus second_bus(bed);
        ASSERT_NE(second_bus.add_plain_device(), 0);
        ASSERT_TRUE(client.wait_for_notification(*list_id)) << program.standard_output();
        const auto grown = client.call_as<interface_list>(*system, "enum_interfaces");
        ASSERT_TRUE(grown.has_value());
        EXPECT_TRUE(lists_bus(*grown, "Bus 002"));
        EXPECT_TRUE(lists_bus(*grown, "Bus 001"));
    }

    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0) << program.output_report();
}

} // namespace
