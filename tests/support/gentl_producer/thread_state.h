// What the kernel says a thread of this process is doing, for tests that must
// know a thread has blocked in a wait before they act: a busy machine can
// start a thread late, so a fixed sleep is not enough.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace gentl_test {

/// Waits until the thread sleeps in the kernel (state S in its stat line), as
/// a thread blocked in a wait does; bounded so that a thread that never gets
/// there fails the test instead of hanging it. 0 names no thread yet.
inline bool wait_until_sleeping(const std::atomic<pid_t>& thread_id, std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const pid_t id = thread_id.load(); id != 0) {
            std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The name in parentheses may hold spaces: the state follows the last ')'.
            const auto name_end = line.rfind(')');
            if (name_end != std::string::npos && name_end + 2 < line.size() && line[name_end + 2] == 'S')
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace gentl_test
