// The realtime microsecond clock and its per-thread replacement.
#include "img_pipe/clock.h"

#include <ctime>

namespace img_pipe {
namespace {

// Reads time in microseconds through a source each thread can replace for itself; being
// thread-local, the pointer needs no lock.
thread_local time_source thread_source = nullptr;

int64_t realtime_us() noexcept
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Seconds and nanoseconds are joined in 64 bits before dividing: 2 s and 1500 ns give 2000001.
    return (int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec) / 1000;
}

} // namespace

int64_t now_us() noexcept
{
    const time_source source = thread_source;
    return source != nullptr ? source() : realtime_us();
}

time_source set_thread_time_source(time_source source) noexcept
{
    const time_source previous = thread_source;
    thread_source = source;
    return previous;
}

} // namespace img_pipe
