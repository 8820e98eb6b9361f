// A watchdog for tests whose threads call the producer: each watched thread
// marks the time it entered its current call and what the call is; a thread
// that stays in one call past the limit ends the process, after printing what
// every watched thread was doing and the stacks of every thread of this
// process (and of the helper processes named) through gdb, so that a hang
// explains itself in the test's log instead of ending in a bare timeout.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace gentl_test {

class call_watchdog {
public:
    static constexpr std::size_t slots = 8;

    /// `names` names the slots; `helpers` gives the processes whose stacks
    /// are printed beside this one's when the watchdog fires.
    call_watchdog(std::array<const char*, slots> names, std::chrono::seconds limit,
                  std::function<std::vector<pid_t>()> helpers = {});
    ~call_watchdog();
    call_watchdog(const call_watchdog&) = delete;
    call_watchdog& operator=(const call_watchdog&) = delete;

    /// Marks the slot busy for the life of the guard.
    class call {
    public:
        call(call_watchdog& dog, std::size_t slot, const char* what = "");
        ~call();
        call(const call&) = delete;
        call& operator=(const call&) = delete;

        /// Names the step the thread is about to take (a literal: kept by pointer).
        void at(const char* what) noexcept;

    private:
        call_watchdog& dog_;
        std::size_t slot_;
    };

private:
    struct slot_state {
        std::atomic<int64_t> since{0};
        std::atomic<const char*> what{""};
    };

    void check();
    [[noreturn]] void fire(std::size_t blocked);

    std::array<const char*, slots> names_;
    std::chrono::seconds limit_;
    std::function<std::vector<pid_t>()> helpers_;
    std::array<slot_state, slots> states_{};
    std::jthread thread_;
};

} // namespace gentl_test
