// CPU time for benchmarks that report a cost per byte or per frame: of the
// calling thread, of another thread (by its clock id), of the whole process.
#pragma once

#include <time.h>

namespace orv_bench {

/// CPU seconds the given clock has counted (a thread's clock from
/// pthread_getcpuclockid, or CLOCK_THREAD_CPUTIME_ID for the caller).
inline double cpu_seconds(clockid_t clock)
{
    timespec used{};
    clock_gettime(clock, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

inline double thread_cpu_seconds()
{
    return cpu_seconds(CLOCK_THREAD_CPUTIME_ID);
}

/// User and system CPU seconds of every thread of the process.
inline double process_cpu_seconds()
{
    return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
}

} // namespace orv_bench
