// What a process has spent so far, summed over all its threads: CPU time and
// context switches, voluntary (a thread slept: the wake-ups a round trip
// costs) and involuntary (it was preempted, or yielded while polling).
// Figures of another process are exact only while its threads sleep: the
// kernel brings a thread's CPU time up to date when it stops running.
#pragma once

#include <sys/types.h>

namespace rpc_bench {

struct process_usage {
    double cpu_us = 0;
    double voluntary = 0;
    double involuntary = 0;

    process_usage operator-(const process_usage& before) const noexcept
    {
        return {cpu_us - before.cpu_us, voluntary - before.voluntary, involuntary - before.involuntary};
    }
    process_usage& operator+=(const process_usage& more) noexcept
    {
        cpu_us += more.cpu_us;
        voluntary += more.voluntary;
        involuntary += more.involuntary;
        return *this;
    }
};

/// This process (its own CPU clock and getrusage).
process_usage own_usage();
/// Another process (its CPU clock and /proc/<pid>/task/*/status); zeros when it is gone.
process_usage usage_of(pid_t pid);

} // namespace rpc_bench
