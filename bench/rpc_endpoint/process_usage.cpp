#include "process_usage.h"

#include <sys/resource.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace rpc_bench {
namespace {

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
    if (::clock_getcpuclockid(pid, &clock) == 0)
        usage.cpu_us = clock_us(clock);
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("voluntary_ctxt_switches:"))
                usage.voluntary += std::stod(line.substr(line.find(':') + 1));
            else if (line.starts_with("nonvoluntary_ctxt_switches:"))
                usage.involuntary += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return usage;
}

} // namespace rpc_bench
