// Event loop with a pause after failures.
#include "libusb_wrapper/event_loop.h"

#include <condition_variable>
#include <mutex>

namespace libusb_wrapper {

void run_event_loop(std::stop_token stop, const std::function<int()>& handle_events,
                    const std::function<void(int)>& on_failure, std::chrono::milliseconds backoff)
{
    std::mutex pause_mutex;
    std::condition_variable_any pause;
    while (!stop.stop_requested()) {
        // The stop is checked only between calls, so handle_events has to return from time to
        // time, and do its own waiting when idle.
        const int result = handle_events();
        if (result >= 0)
            continue;
        on_failure(result);
        std::unique_lock lock(pause_mutex);
        // The predicate is always false, so a spurious wake-up does not shorten the pause.
        pause.wait_for(lock, stop, backoff, [] { return false; });
    }
}

} // namespace libusb_wrapper
