// Shared fixture of the USB tests: one testbed for the whole test binary
// (created before any libusb context), and per test a fresh emulated camera,
// a libusb context and an open handle, all gone again after the test.
#pragma once

#include <gtest/gtest.h>
#include <libusb-1.0/libusb.h>

#include <chrono>
#include <functional>
#include <string>

#include "usb_camera/plain_gencp.h"
#include "usb_camera/testbed.h"

namespace usb_camera::testing {

testbed& shared_testbed();

/// `options` with a model name that makes the camera's plain and zipped
/// descriptions end off a word boundary (and off a 1012-byte chunk), so that
/// reading a whole file ends with a read of 1 to 3 bytes past the last word.
camera_options with_odd_sized_descriptions(camera_options options = {});

class usb_camera_test : public ::testing::Test {
protected:
    void TearDown() override;

    /// Plugs a camera with a unique serial number and opens it with libusb.
    void open_camera(camera_options options = {});
    void open_camera_or_fail(camera_options options);
    /// Runs libusb events until `done` holds or `limit` passes; returns `done()`.
    bool handle_events_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit = std::chrono::milliseconds{2000});
    /// Address of the camera's SIRM / EIRM as its SBRM reports them.
    uint64_t sirm_address();
    uint64_t eirm_address();

    camera* cam_ = nullptr;
    libusb_context* context_ = nullptr;
    libusb_device* device_ = nullptr;
    libusb_device_handle* handle_ = nullptr;
    std::string serial_;
};

} // namespace usb_camera::testing
