/*
 * Takes running totals of CPU time and context switches, which callers subtract in pairs to get
 * the cost of an interval; a source that cannot be read leaves its figures at zero.
 */
#include "process_usage.h"

#include "thread_switches.h"

#include <sys/resource.h>

#include <ctime>

namespace rpc_bench {
namespace {

// Result in microseconds: 2 s and 500 ns give 2000000.5.
double clock_us(clockid_t clock)
{
    timespec used{};
    if (::clock_gettime(clock, &used) != 0)
        return 0;
    return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) * 1e-3;
}

} // namespace

process_usage own_usage()
{
    process_usage usage;
    usage.cpu_us = clock_us(CLOCK_PROCESS_CPUTIME_ID);
    rusage counts{};
    if (::getrusage(RUSAGE_SELF, &counts) == 0) {
        usage.voluntary = static_cast<double>(counts.ru_nvcsw);
        usage.involuntary = static_cast<double>(counts.ru_nivcsw);
    }
    return usage;
}

process_usage usage_of(pid_t pid)
{
    process_usage usage;
    clockid_t clock{};
    // Returns an error number directly, not through errno; on failure cpu_us stays 0.
    if (::clock_getcpuclockid(pid, &clock) == 0)
        usage.cpu_us = clock_us(clock);
    // Switches are counted per thread, so the process's figure is their sum.
    for (const orv_bench::thread_switches& thread : orv_bench::thread_switches_of(pid)) {
        usage.voluntary += static_cast<double>(thread.voluntary);
        usage.involuntary += static_cast<double>(thread.involuntary);
    }
    return usage;
}

} // namespace rpc_bench
