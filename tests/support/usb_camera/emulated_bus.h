// The one emulated USB bus of a test program that starts the real service:
// made on first use, which must come before any libusb context of the
// process and before the service starts; a program without it cannot test.
#pragma once

#include "usb_camera/testbed.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace usb_camera::testing {

inline testbed& emulated_bus()
{
    static auto made = testbed::create();
    if (!made) {
        ADD_FAILURE() << "no emulated USB bus: " << made.error();
        std::abort();
    }
    return **made;
}

} // namespace usb_camera::testing
