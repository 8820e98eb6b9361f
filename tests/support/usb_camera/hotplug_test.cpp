// Life of the emulated camera on the bus as libusb sees it: unplug and
// re-plug with hot-plug callbacks, transfers that end with "no device",
// interface claims shared between open files, cancellation, and an idle open
// camera that costs no CPU.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <array>
#include <cstring>
#include <thread>

#include "usb_camera/u3v_protocol.h"
#include "usb_camera/usb_fixture.h"

namespace usb_camera::testing {
namespace {

using namespace std::chrono_literals;

struct hotplug_log {
    int arrived = 0;
    int left = 0;

    static int LIBUSB_CALL callback(libusb_context*, libusb_device*, libusb_hotplug_event event, void* self)
    {
        auto* log = static_cast<hotplug_log*>(self);
        (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? log->arrived : log->left)++;
        return 0;
    }
};

struct transfer_result {
    bool done = false;
    libusb_transfer_status status = LIBUSB_TRANSFER_COMPLETED;
    static void LIBUSB_CALL finished(libusb_transfer* t)
    {
        auto* result = static_cast<transfer_result*>(t->user_data);
        result->done = true;
        result->status = t->status;
    }
};

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using hotplug_test = usb_camera_test;

TEST_F(hotplug_test, UnplugEndsTransfersAndReplugBringsTheCameraBack)
{
    open_camera({.user_defined_name = "kept"});
    ASSERT_TRUE(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG));
    hotplug_log log;
    libusb_hotplug_callback_handle callback = 0;
    ASSERT_EQ(libusb_hotplug_register_callback(
                  context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                  LIBUSB_HOTPLUG_NO_FLAGS, cam_->options().vendor_id, cam_->options().product_id,
                  LIBUSB_HOTPLUG_MATCH_ANY, &hotplug_log::callback, &log, &callback), 0);

    ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result in_flight;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::stream_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &in_flight, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);

    const uint8_t old_address = cam_->device_address();
    shared_testbed().unplug(*cam_);
    ASSERT_TRUE(handle_events_until([&] { return in_flight.done && log.left == 1; }));
    EXPECT_EQ(in_flight.status, LIBUSB_TRANSFER_NO_DEVICE);
    EXPECT_EQ(libusb_submit_transfer(transfer), LIBUSB_ERROR_NO_DEVICE);
    libusb_free_transfer(transfer);
    std::array<uint8_t, 8> small{};
    int sent = 0;
    EXPECT_EQ(libusb_bulk_transfer(handle_, u3v::control_out_endpoint, small.data(), 8, &sent, 100),
              LIBUSB_ERROR_NO_DEVICE);
    libusb_close(handle_);
    handle_ = nullptr;
    libusb_unref_device(device_);
    device_ = nullptr;

    ASSERT_TRUE(shared_testbed().replug(*cam_));
    ASSERT_TRUE(handle_events_until([&] { return log.arrived == 1; }));
    EXPECT_NE(cam_->device_address(), old_address);
    device_ = plain::find_by_serial(context_, serial_);
    ASSERT_NE(device_, nullptr);
    ASSERT_EQ(libusb_open(device_, &handle_), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    plain::gencp_client gencp(handle_);
    EXPECT_EQ(gencp.read_string(u3v::abrm::user_defined_name), "kept");
    libusb_hotplug_deregister_callback(context_, callback);
}

TEST_F(hotplug_test, AnInterfaceHasOneOwnerAmongOpenFiles)
{
    open_camera();
    libusb_device_handle* second = nullptr;
    ASSERT_EQ(libusb_open(device_, &second), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    EXPECT_EQ(libusb_claim_interface(second, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(second, 2), 0);
    EXPECT_EQ(libusb_claim_interface(second, 7), LIBUSB_ERROR_NOT_FOUND);
    // Closing the owner frees the interface for the other file.
    libusb_close(handle_);
    handle_ = nullptr;
    EXPECT_TRUE(handle_events_until([&] { return libusb_claim_interface(second, 0) == 0; }, 1000ms));
    libusb_close(second);
}

TEST_F(hotplug_test, CancelledTransferEndsCancelled)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 2), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result result;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::stream_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &result, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);
    EXPECT_FALSE(handle_events_until([&] { return result.done; }, 50ms));
    ASSERT_EQ(libusb_cancel_transfer(transfer), 0);
    ASSERT_TRUE(handle_events_until([&] { return result.done; }));
    EXPECT_EQ(result.status, LIBUSB_TRANSFER_CANCELLED);
    libusb_free_transfer(transfer);
}

TEST_F(hotplug_test, StalledEndpointFailsUntilTheHaltIsCleared)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    cam_->stall_endpoint(u3v::control_in_endpoint);
    plain::gencp_client gencp(handle_, 200);
    ASSERT_EQ(gencp.send(plain::make_readmem(1, 0, 4)), 0);
    plain::ack ack;
    EXPECT_EQ(gencp.receive(ack, 200), LIBUSB_ERROR_PIPE);
    uint8_t status[2] = {};
    ASSERT_EQ(libusb_control_transfer(handle_, 0x82, LIBUSB_REQUEST_GET_STATUS, 0, u3v::control_in_endpoint,
                                      status, 2, 500), 2);
    EXPECT_EQ(status[0], 1);  // halted
    ASSERT_EQ(libusb_clear_halt(handle_, u3v::control_in_endpoint), 0);
    EXPECT_EQ(gencp.read_u32(u3v::abrm::gencp_version), 0x0001'0000u);
}

TEST_F(hotplug_test, OpenIdleCameraUsesNoCpu)
{
    open_camera();
    ASSERT_EQ(libusb_claim_interface(handle_, 0), 0);
    ASSERT_EQ(libusb_claim_interface(handle_, 1), 0);
    std::array<uint8_t, 1024> buffer{};
    transfer_result result;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    libusb_fill_bulk_transfer(transfer, handle_, u3v::event_endpoint, buffer.data(), buffer.size(),
                              &transfer_result::finished, &result, 0);
    ASSERT_EQ(libusb_submit_transfer(transfer), 0);

    // An event loop waits on the open device for half a second.
    const double before = cpu_seconds();
    handle_events_until([] { return false; }, 500ms);
    const double used = cpu_seconds() - before;
    EXPECT_LT(used, 0.05) << "CPU seconds used while idle";

    libusb_cancel_transfer(transfer);
    handle_events_until([&] { return result.done; });
    libusb_free_transfer(transfer);
}

} // namespace
} // namespace usb_camera::testing
