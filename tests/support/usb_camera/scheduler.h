// Timed work of the emulated cameras (delayed acknowledges, frames, events) on
// one thread. Tasks run under the testbed's lock, the same lock that guards
// every camera, so a task never races a camera change and a camera that goes
// away cancels its tasks under that lock.
//
// Owned by the testbed; the thread stops and is joined in the destructor,
// which must be called without holding the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace usb_camera {

class scheduler {
public:
    using clock = std::chrono::steady_clock;

    explicit scheduler(std::recursive_mutex& lock);
    ~scheduler();
    scheduler(const scheduler&) = delete;
    scheduler& operator=(const scheduler&) = delete;

    /// Runs `task` at `when` on the scheduler thread; the caller holds the lock.
    void at(clock::time_point when, const void* owner, std::function<void()> task);
    /// Drops every task of `owner`; the caller holds the lock.
    void cancel(const void* owner);

private:
    struct entry {
        const void* owner;
        std::function<void()> task;
    };

    void run(std::stop_token stop);

    std::recursive_mutex& lock_;
    std::condition_variable_any wake_;
    std::multimap<clock::time_point, entry> tasks_;
    std::jthread thread_;
};

} // namespace usb_camera
