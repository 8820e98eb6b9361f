// An open of one camera whose answer the camera holds back does not hold
// the interface: its device list, the information of its devices, a new
// list from the service and the open of another camera on it answer while
// the first open still waits for the camera; a second open of the held
// camera waits for the first's result and is refused as an open of an
// opened camera is. Ordering only: each call is made while the first open
// is inside the camera's held answer, and the first open must not have
// ended by the time the call returns.
#include "gentl_producer/gentl_api.h"

#include "cti_stream_fixture.h"
#include "support/service_process/service_process.h"
#include "usb_camera/camera.h"
#include "usb_camera/emulated_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace GenTL;
using namespace std::chrono_literals;
using usb_camera::testing::emulated_bus;

class interface_open : public gentl_test::cti_stream_fixture {
protected:
    void SetUp() override
    {
        cti_stream_fixture::SetUp();
        if (HasFatalFailure())
            return;
        device_info = resolve<PIFGetDeviceInfo>("IFGetDeviceInfo");
    }

    /// The id of the listed device whose id holds `serial`; empty when none.
    std::string listed_id(IF_HANDLE iface, std::string_view serial)
    {
        uint32_t devices = 0;
        if (num_devices(iface, &devices) != GC_ERR_SUCCESS)
            return {};
        for (uint32_t d = 0; d < devices; ++d) {
            char text[256] = {};
            size_t size = sizeof text;
            if (device_id(iface, d, text, &size) == GC_ERR_SUCCESS &&
                std::string_view(text).find(serial) != std::string_view::npos)
                return text;
        }
        return {};
    }

    PIFGetDeviceInfo device_info = nullptr;
};

TEST_F(interface_open, calls_on_the_interface_answer_while_an_open_waits_for_its_camera)
{
    usb_camera::camera_options held_options;
    held_options.serial_number = "IFOPEN1";
    usb_camera::camera_options other_options;
    other_options.serial_number = "IFOPEN2";
    usb_camera::camera& held = emulated_bus().add_camera(held_options);
    emulated_bus().add_camera(other_options);
    service.emplace(sandbox, service_test::service_options{{"--log-level", "2"}});
    ASSERT_TRUE(service->wait_listening()) << service->standard_output();

    ASSERT_EQ(init(), GC_ERR_SUCCESS);
    TL_HANDLE system = nullptr;
    ASSERT_EQ(open_system(&system), GC_ERR_SUCCESS) << last_error_text();
    std::string held_id;
    IF_HANDLE iface = find_camera(system, held_options.serial_number, held_id);
    ASSERT_NE(iface, nullptr) << service->standard_output();
    // Both cameras sit on the one emulated bus.
    const std::string other_id = listed_id(iface, other_options.serial_number);
    ASSERT_FALSE(other_id.empty());

    // The first command of the open is answered with a pending acknowledge
    // at once and executed, its real answer comes seconds later: the open
    // waits inside the camera's answer.
    const uint64_t before = held.commands_received();
    held.queue_ack_faults({.delay = 6000ms, .pending_ack = 10000ms});
    std::atomic<bool> first_done{false};
    GC_ERROR first_result = GC_ERR_ERROR;
    DEV_HANDLE first_device = nullptr;
    std::jthread first([&] {
        first_result = open_device(iface, held_id.c_str(), DEVICE_ACCESS_CONTROL, &first_device);
        first_done = true;
    });
    for (const auto deadline = std::chrono::steady_clock::now() + 15s;
         held.commands_received() == before && !first_done && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(held.commands_received(), before) << "the open never reached the camera";
    ASSERT_FALSE(first_done.load()) << "the open did not wait for the held answer";
    // The open sends its next command only once the held one is answered.
    const uint64_t inside_first_command = held.commands_received();

    // A second open of the camera being opened waits for the first's
    // result, and is then refused as an open of an opened camera is.
    GC_ERROR second_result = GC_ERR_SUCCESS;
    std::string second_text;
    std::jthread second([&] {
        DEV_HANDLE device = nullptr;
        second_result = open_device(iface, held_id.c_str(), DEVICE_ACCESS_CONTROL, &device);
        second_text = last_error_text();
        if (second_result == GC_ERR_SUCCESS)
            (void)close_device(device);
    });

    uint32_t count = 0;
    EXPECT_EQ(num_devices(iface, &count), GC_ERR_SUCCESS);
    EXPECT_GE(count, 2u);
    EXPECT_FALSE(first_done.load()) << "IFGetNumDevices waited for the open";

    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(device_id(iface, 0, text, &size), GC_ERR_SUCCESS);
    EXPECT_FALSE(first_done.load()) << "IFGetDeviceID waited for the open";

    for (const std::string& id : {held_id, other_id}) {
        char model[256] = {};
        size = sizeof model;
        INFO_DATATYPE type = INFO_DATATYPE_UNKNOWN;
        EXPECT_EQ(device_info(iface, id.c_str(), DEVICE_INFO_MODEL, &type, model, &size), GC_ERR_SUCCESS) << id;
        int32_t status = 0;
        size = sizeof status;
        EXPECT_EQ(device_info(iface, id.c_str(), DEVICE_INFO_ACCESS_STATUS, &type, &status, &size), GC_ERR_SUCCESS)
            << id;
        EXPECT_FALSE(first_done.load()) << "IFGetDeviceInfo of " << id << " waited for the open";
    }

    DEV_HANDLE other_device = nullptr;
    EXPECT_EQ(open_device(iface, other_id.c_str(), DEVICE_ACCESS_CONTROL, &other_device), GC_ERR_SUCCESS)
        << last_error_text();
    EXPECT_FALSE(first_done.load()) << "IFOpenDevice of another camera waited for the open";
    if (other_device != nullptr) {
        EXPECT_EQ(close_device(other_device), GC_ERR_SUCCESS) << last_error_text();
    }

    // A new list comes from the service, from another thread as from this
    // one: the service answers it from what it knows while the camera being
    // opened there still holds the open's first command.
    const auto update_answers_inside_the_open = [&](const char* where) {
        bool8_t changed = 0;
        EXPECT_EQ(update_devices(iface, &changed, 1000), GC_ERR_SUCCESS) << where << ": " << last_error_text();
        EXPECT_EQ(held.commands_received(), inside_first_command)
            << "IFUpdateDeviceList " << where << " waited for the service's open of the camera";
        EXPECT_FALSE(first_done.load()) << "IFUpdateDeviceList " << where << " waited for the open";
    };
    update_answers_inside_the_open("on the test's thread");
    std::jthread([&] { update_answers_inside_the_open("on another thread"); }).join();
    EXPECT_EQ(listed_id(iface, held_options.serial_number), held_id);
    EXPECT_EQ(listed_id(iface, other_options.serial_number), other_id);

    first.join();
    second.join();
    ASSERT_EQ(first_result, GC_ERR_SUCCESS);
    EXPECT_EQ(second_result, GC_ERR_RESOURCE_IN_USE) << second_text;
    EXPECT_EQ(second_text, "Device already opened");
    EXPECT_EQ(close_device(first_device), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close_interface(iface), GC_ERR_SUCCESS) << last_error_text();
    EXPECT_EQ(close_system(system), GC_ERR_SUCCESS) << last_error_text();
}

} // namespace
