// Context switches of every thread of a process, as the kernel counts them in
// /proc/<pid>/task/<tid>/status: voluntary (the thread slept) and involuntary
// (it was preempted, or yielded to another thread).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace orv_bench {

struct thread_switches {
    std::string tid;
    std::string name;
    std::uint64_t voluntary = 0;
    std::uint64_t involuntary = 0;
};

/// Every thread of `pid` now; empty when the process is gone.
inline std::vector<thread_switches> thread_switches_of(pid_t pid)
{
    std::vector<thread_switches> threads;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream status(task.path() / "status");
        thread_switches counts;
        counts.tid = task.path().filename().string();
        for (std::string line; std::getline(status, line);) {
            const auto colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            const std::string value = line.substr(colon + 1);
            if (line.starts_with("Name:")) {
                const auto first = value.find_first_not_of(" \t");
                counts.name = first == std::string::npos ? std::string() : value.substr(first);
            } else if (line.starts_with("voluntary_ctxt_switches:")) {
                counts.voluntary = std::stoull(value);
            } else if (line.starts_with("nonvoluntary_ctxt_switches:")) {
                counts.involuntary = std::stoull(value);
            }
        }
        threads.push_back(std::move(counts));
    }
    return threads;
}

} // namespace orv_bench
