// The real-time wait of the ports, which end_waits cuts short.
#include "libtrel/firmware_update/wait_function.h"

#include <condition_variable>
#include <mutex>

namespace libtrel::firmware_update {

namespace {

// One process-wide flag, guarded by a mutex and paired with a condition variable, lets a thread
// cut short the sleeps of all others. Ending sets the flag under the lock and then wakes the
// sleepers; it stays set until waiting is resumed.
struct wait_state {
    std::mutex mutex;
    std::condition_variable ended;
    bool ending = false;
};

wait_state& waits() {
    static wait_state state;
    return state;
}

} // namespace

wait_function thread_sleep() {
    return [](std::chrono::milliseconds duration) {
        wait_state& state = waits();
        std::unique_lock lock(state.mutex);
        // The predicate makes a wait return at once if the flag is already set, and sends a
        // spurious wakeup back to sleep for the remaining time.
        state.ended.wait_for(lock, duration, [&state] { return state.ending; });
    };
}

void end_waits() noexcept {
    wait_state& state = waits();
    {
        const std::lock_guard lock(state.mutex);
        state.ending = true;
    }
    state.ended.notify_all();
}

void resume_waits() noexcept {
    wait_state& state = waits();
    const std::lock_guard lock(state.mutex);
    state.ending = false;
}

} // namespace libtrel::firmware_update
