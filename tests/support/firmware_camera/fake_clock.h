// Time for simulated chips and the ports' waits in tests: it moves only when
// the code under test waits, so a test of a one-minute deadline takes no time.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtrel/firmware_update/wait_function.h"

namespace firmware_camera {

class fake_clock {
public:
    std::chrono::milliseconds now() const noexcept { return now_; }
    void advance(std::chrono::milliseconds by) noexcept {
        now_ += by;
        waited_ += by;
        ++waits_;
    }
    // A wait function for the ports that advances this clock.
    libtrel::firmware_update::wait_function waiter() {
        return [this](std::chrono::milliseconds by) { advance(by); };
    }
    std::chrono::milliseconds total_waited() const noexcept { return waited_; }
    std::uint64_t wait_count() const noexcept { return waits_; }

private:
    std::chrono::milliseconds now_{0};
    std::chrono::milliseconds waited_{0};
    std::uint64_t waits_ = 0;
};

} // namespace firmware_camera
