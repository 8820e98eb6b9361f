// The real-time wait of the ports.
#include "libtrel/firmware_update/wait_function.h"

#include <thread>

namespace libtrel::firmware_update {

wait_function thread_sleep() {
    return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

} // namespace libtrel::firmware_update
