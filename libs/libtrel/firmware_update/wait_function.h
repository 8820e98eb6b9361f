// How a port waits for the camera (after an erase command that failed, for an
// FPGA to finish a step). Tests pass their own clock so the waits cost no time.
#pragma once

#include <chrono>
#include <functional>

namespace libtrel::firmware_update {

using wait_function = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread, until end_waits() at the latest.
wait_function thread_sleep();

// Ends every wait of thread_sleep() under way at once, and every later one
// as soon as it starts, until resume_waits(). For a process that stops,
// once nothing reaches a camera any more (its transfers fail at once):
// an upload under way then runs through its remaining steps, each failing,
// without waiting seconds for a chip that no longer hears it. Never while
// transfers still reach a camera: a step sent before the chip is ready
// corrupts what it programs.
void end_waits() noexcept;
// Lets thread_sleep() wait again (transfers reach the cameras again).
void resume_waits() noexcept;

} // namespace libtrel::firmware_update
