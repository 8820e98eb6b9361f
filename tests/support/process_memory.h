// What a process holds in memory, for the tests that check that the service
// gives back what a client made it hold.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace ipc_rpc_test {

/// Resident memory of a process in KiB; -1 when unknown.
inline long resident_kib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

} // namespace ipc_rpc_test
