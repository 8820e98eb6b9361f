// The emulated USB bus every benchmark of this program shares: one testbed
// per process, made before the first libusb context (a context made earlier
// never sees the emulated devices).
#pragma once

#include "usb_camera/testbed.h"

#include <benchmark/benchmark.h>

#include <sys/prctl.h>

namespace bench_bus {

/// Null when the program does not run under the umockdev preload.
inline usb_camera::testbed* emulated_bus()
{
    static auto made = usb_camera::testbed::create();
    return made ? made->get() : nullptr;
}

/// The bus for a benchmark that streams from it, or null after marking the
/// benchmark skipped. The calling thread gets the small timer slack the
/// emulation's many short sleeps need (the slack is per thread).
inline usb_camera::testbed* emulated_bus_for(benchmark::State& state)
{
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    usb_camera::testbed* bus = emulated_bus();
    if (bus == nullptr)
        state.SkipWithError("no emulated USB bus (run under the umockdev preload with a short TMPDIR)");
    return bus;
}

} // namespace bench_bus
