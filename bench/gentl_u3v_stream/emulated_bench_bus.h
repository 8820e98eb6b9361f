// The emulated USB bus every benchmark of this program shares: one testbed
// per process, made before the first libusb context (a context made earlier
// never sees the emulated devices).
#pragma once

#include "usb_camera/testbed.h"

namespace bench_bus {

/// Null when the program does not run under the umockdev preload.
inline usb_camera::testbed* emulated_bus()
{
    static auto made = usb_camera::testbed::create();
    return made ? made->get() : nullptr;
}

} // namespace bench_bus
