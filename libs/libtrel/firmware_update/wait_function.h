// How a port waits for the camera (after an erase command that failed, for an
// FPGA to finish a step). Tests pass their own clock so the waits cost no time.
#pragma once

#include <chrono>
#include <functional>

namespace libtrel::firmware_update {

using wait_function = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread.
wait_function thread_sleep();

} // namespace libtrel::firmware_update
